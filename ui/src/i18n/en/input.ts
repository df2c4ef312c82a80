export const input = {
  "input.title": "Input",
  "input.device": "Input device",
  "input.systemDefault": "System default",
  "input.states.ok": "OK",
  "input.states.lost": "Lost",
  "input.states.opening": "Opening",
  "input.states.none": "No input",
  "input.lost": "Input lost: no audio is coming from {device}. Check the cable or the sound card.",
  "input.lostNoDevice": "Input lost: no audio is coming in. Check the cable or the sound card.",
  "input.noDevices": "No input devices found",
  "input.refresh": "Refresh the list",
};
