export const status = {
  "status.onAir": "On air",
  "status.standby": "Standby",
  "status.stoppedLocally": "Stopped on this computer",
  "status.loggedOut": "Not logged in",
  "status.onAirHint": "Sending {radio} to Korvale.",
  "status.cannotBroadcast": "Can't broadcast",
  "status.blockedHint": "Assigned on air, but this computer is not sending audio.",
  "status.standbyHint": "Not connected to the servers. Another device or encoder may be on air.",
  "status.stoppedHint": "Stopped here. It stays stopped, also after a restart, until someone puts it on air again from here or from the Korvale panel.",
  "status.device": "Device {name}",
};
