export const sinks = {
  "sinks.title": "Connections to the servers",
  "sinks.stream": "Stream",
  "sinks.empty": "No streams yet",
  "sinks.reconnects": "{count} reconnects",
  "sinks.since": "since {when}",
  "sinks.mountBusyHint": "Mount busy: another source is already streaming to it (another encoder, or a device that was not stopped). The app keeps retrying.",
};
