export const usage = {
  "usage.title": "Help us improve Korvale Dudezodazoz",
  "usage.lead": "May the app send Korvale a few usage statistics? It would send:",
  "usage.itemRun": "When it starts and once a day while it runs: the app version, the operating system and processor type, whether you use it with a Korvale radio (and that radio's short name) or with your own server, and whether it is on air.",
  "usage.itemServer": "The first time each output connects after the app starts: its bitrate and, with your own server, the server type (Icecast or Shoutcast), its address, port, mount point or stream number, whether the connection is encrypted and the format. Addresses on your local network are sent as «private».",
  "usage.never": "Never your passwords, your user names or your audio. We use it to know how the app is used and which servers it has to work with.",
  "usage.share": "Share usage statistics",
  "usage.decline": "Don't share",
  "usage.later": "You can change this at any time in Settings.",
  "usage.privacy": "Details in the privacy policy:",
  "usage.settingsHint": "Version, operating system and mode; with your own server, its type, address, port and mount point. Never passwords or audio.",
  "usage.errors.usage_stats_failed": "Could not save the usage statistics setting: {detail}",
};
