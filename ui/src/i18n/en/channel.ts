export const channel = {
  "channel.title": "Channel",
  "channel.label": "This computer sends to",
  "channel.hint": "Each computer sends to one channel of the radio. Two computers can be on air at the same time on different channels.",
  "channel.locked.on_air": "Stop broadcasting to change the channel.",
  "channel.locked.transition": "Wait for the handover to finish to change the channel.",
  "channel.removed": "This channel no longer exists. Choose another one.",
  "channel.switching": "Switching to {name}… Going on air waits until Korvale confirms it.",
  "channel.errors.channel_not_found": "That channel no longer exists on this radio. Choose another one.",
  "channel.errors.channel_change_on_air": "The channel can only be changed while this computer is not on air. Stop broadcasting, wait a few seconds and try again.",
};
