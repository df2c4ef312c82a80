export const common = {
  "common.cancel": "Cancel",
  "common.back": "Back",
  "common.settings": "Settings",
  "common.dismiss": "Dismiss",
  "common.loading": "Loading…",
};
