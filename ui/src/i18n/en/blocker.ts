export const blocker = {
  "blocker.not_logged_in": "Log in first.",
  "blocker.update_required": "Update the app to put this computer on air.",
  "blocker.backend_unreachable": "Cannot reach Korvale. Going on air needs the connection.",
  "blocker.transition_in_progress": "A handover is in progress. Wait for it to finish.",
  "blocker.device_revoked": "This device was revoked. Log in again.",
  "blocker.broadcaster_not_enabled": "The Dudezodazoz app is not enabled for this radio yet.",
  "blocker.source_password_unavailable": "Korvale has to renew this radio's streaming password first.",
  "blocker.no_config": "Waiting for the streaming settings from Korvale.",
  "blocker.no_streams": "This radio has no stream set up for the Dudezodazoz yet. Contact Korvale support.",
  "blocker.already_on_air": "This computer is already on air.",
  "blocker.maintenance": "An update is being installed. Going on air is paused until the app restarts.",
};
