export const gain = {
  "gain.title": "Gain",
  "gain.pending": "Pending",
  "gain.pendingHint": "Waiting for Korvale to confirm the change",
  "gain.reset": "Back to 0 dB",
};
