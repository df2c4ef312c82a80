export const capture = {
  "capture.group.input": "Inputs",
  "capture.group.loopback": "What this computer plays",
  "capture.group.application": "One application",
  "capture.inTesting": "{group} (in testing)",
  "capture.notPlaying": "{name} (not playing now)",
  "capture.hint.loopback": "Everything this computer plays on {device} goes on air, notification sounds included. No virtual cable needed.",
  "capture.hint.application": "Only the sound of {app} goes on air. While it plays nothing, silence is sent; if it closes, the input waits for it.",
  "capture.lost.loopback": "Input lost: the output device {device} is gone. Plug it back in or choose another one.",
  "capture.lost.application": "Input lost: the sound of {app} cannot be captured.",
  "capture.errors.app_not_running": "{app} is not running. Open it and the input reconnects on its own.",
  "capture.errors.capture_permission_denied": "macOS does not allow recording the system audio. Allow Korvale Dudezodazoz in System Settings > Privacy & Security > Screen & System Audio Recording; the input reconnects on its own.",
};
