export const banner = {
  "banner.unreachable": "No connection to Korvale since {time} ({ago}). The broadcast is not affected: this computer keeps doing what it was doing.",
  "banner.revoked.title": "This device was revoked",
  "banner.revoked.body": "It keeps broadcasting until you stop it here. Then log in again to control it from Korvale.",
  "banner.updateRequired": "Update required: this version cannot go on air. A broadcast already running is not stopped.",
  "banner.unsupported": "These streams of the radio use a format the app does not send yet: {names}.",
  "banner.updateAvailable": "Version {version} is available.",
  "banner.installNow": "Install now",
  "banner.installBusyHint": "Updates install only on standby, when no handover is in progress.",
  "banner.coreError": "The audio engine did not start",
};
