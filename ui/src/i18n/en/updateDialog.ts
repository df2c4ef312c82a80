export const updateDialog = {
  "updateDialog.title": "Install version {version}?",
  "updateDialog.body": "The app closes for a moment to update and opens again. This computer is on standby, so the broadcast is not affected.",
  "updateDialog.confirm": "Install and restart",
};
