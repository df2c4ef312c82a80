export const release = {
  "release.title": "Korvale Dudezodazoz {version} is available",
  "release.body": "You have version {current}. Download the new one from the Korvale Dudezodazoz website and install it over this one: your servers and settings are kept.",
  "release.download": "Download",
  "release.later": "Later",
  "release.openFailed": "Could not open the browser. The download page is:",
  "release.errors.open_failed": "Could not open the browser: {detail}",
};
