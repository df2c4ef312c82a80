// The mock program's sample station: names, servers, inputs and profiles of our own.
import type { ChannelRef, InputDeviceInfo, RadioRef, ServerProfile, StreamInfo, TargetInfo } from "../bridge/types";
import { defaultProfile } from "../standalone";

export const mockVersion = "0.1.0";
export const deviceName = "STUDIO-PC";
export const deviceId = "dev-5c1e9a";
export const backendUrl = "https://api.korvale.example";

export const radios: RadioRef[] = [
  { codename: "ona-lliure", name: "Ona Lliure" },
  { codename: "radio-riera", name: "Ràdio Riera" },
  { codename: "fm-costa", name: "FM Costa Brava" },
];

export const channels: ChannelRef[] = [
  { slug: "main", name: "Ona Lliure" },
  { slug: "plus", name: "Ona Lliure Plus" },
];

export const streamsByChannel: Record<string, StreamInfo[]> = {
  main: [
    { id: 101, name: "128k", mount: "/onalliure-128.mp3", bitrate: 128, format: "mp3", supported: true },
    { id: 102, name: "56k", mount: "/onalliure-56.mp3", bitrate: 56, format: "mp3", supported: true },
  ],
  plus: [
    { id: 201, name: "Plus 128k", mount: "/plus-128.mp3", bitrate: 128, format: "MP3", supported: true },
    { id: 202, name: "Plus 64k", mount: "/plus-64.mp3", bitrate: 64, format: "mp3", supported: true },
  ],
};

export const unsupportedStream: StreamInfo = {
  id: 103,
  name: "AAC+ 48k",
  mount: "/onalliure-48.aac",
  bitrate: 48,
  format: "aac",
  supported: false,
};

export const targets: TargetInfo[] = [
  { name: "Barcelona", host: "bcn.cast.korvale.example", port: 8000, tls: false },
  { name: "Girona", host: "gir.cast.korvale.example", port: 443, tls: true },
];

export const programmeOf: Record<string, string> = { main: "Matinal de dissabte" };
export const nowplayingPath = "/home/studio/Music/nowplaying.txt";
export const nowplayingSong = "Mar de Fons — Llum de port";
export const pickedPath = "/home/studio/Documents/now-playing.txt";
export const typedTitle = "Live from the studio";

export const inputs: InputDeviceInfo[] = [
  { name: "Built-in Audio Analog Stereo", isDefault: true, sampleRate: 48000, channels: 2, kind: "input" },
  { name: "USB Audio CODEC", isDefault: false, sampleRate: 44100, channels: 2, kind: "input" },
  { name: "Scarlett 2i2 USB", isDefault: false, sampleRate: 48000, channels: 2, kind: "input" },
  { name: "loopback:Built-in Audio Analog Stereo", isDefault: false, sampleRate: 48000, channels: 2, kind: "loopback" },
  { name: "loopback:HDMI Audio", isDefault: false, sampleRate: 48000, channels: 2, kind: "loopback" },
  { name: "app:mixxx", isDefault: false, sampleRate: null, channels: null, kind: "application" },
  { name: "app:vlc", isDefault: false, sampleRate: null, channels: null, kind: "application" },
];

// Known to the test rules: a source password the sample servers refuse.
export const wrongSourcePassword = "wrong-password";
// Known to the login simulation.
export const wrongLoginPassword = "wrong-password";
export const offlineLoginPassword = "offline";
export const listenerUser = "listener";
export const managerUser = "manager";

export const linkEmail = "studio@onalliure.example";
export const linkVerificationUrl = "https://dashboard.korvale.example/link";

export function sampleProfiles(): ServerProfile[] {
  const base = defaultProfile();
  return [
    {
      ...base,
      id: "p-main128",
      name: "Main 128",
      host: "cast.onalliure.example",
      port: 8443,
      tls: true,
      mount: "/live",
      bitrate: 128,
    },
    {
      ...base,
      id: "p-mobile64",
      name: "Mobile 64",
      host: "cast.onalliure.example",
      port: 8443,
      tls: true,
      mount: "/mobile",
      bitrate: 64,
    },
    {
      ...base,
      id: "p-shout96",
      name: "Shoutcast 96",
      kind: "shoutcast2",
      host: "sc.onalliure.example",
      port: 8200,
      streamId: 1,
      bitrate: 96,
    },
  ];
}

export function samplePasswords(): Map<string, string> {
  return new Map([
    ["p-main128", "hackme-main"],
    ["p-mobile64", "hackme-mobile"],
    ["p-shout96", "hackme-shout"],
  ]);
}
