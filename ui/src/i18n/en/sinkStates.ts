export const sinkStates = {
  "sinkStates.connected": "Connected",
  "sinkStates.connecting": "Connecting",
  "sinkStates.auth_failed": "Wrong password",
  "sinkStates.mount_busy": "Mount busy",
  "sinkStates.unreachable": "Unreachable",
  "sinkStates.error": "Error",
  "sinkStates.idle": "Idle",
  "sinkStates.unsupported": "Unsupported format",
};
