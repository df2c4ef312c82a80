export const stopDialog = {
  "stopDialog.title": "Stop broadcasting from this computer?",
  "stopDialog.body": "The radio goes silent on Korvale until this computer or another device goes on air again. Stopping works even without internet.",
  "stopDialog.confirm": "Stop broadcasting",
};
