export const tray = {
  "tray.show": "Show",
  "tray.quit": "Quit",
  "tray.quitConfirmTitle": "Quit while on air?",
  "tray.quitConfirmBody": "This computer is on air. If you quit, it stops broadcasting until the app opens again.",
  "tray.quitConfirmOk": "Quit and stop broadcasting",
  "tray.pickFileTitle": "Choose the now-playing file",
  "tray.textFiles": "Text files",
  "tray.allFiles": "All files",
};
