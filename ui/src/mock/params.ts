// The page address parameters the mock reads once, when it is made.
export interface MockParams {
  scenario: string;
  channels: string | null;
  channel: string | null;
  switching: string | null;
  loudness: string | null;
  // "tone": the input is a steady tone, as the program's own test input, instead of a programme.
  levels: string | null;
  usage: string | null;
  mockEvent: string | null;
  tray: string | null;
  release: string | null;
  cloud: string;
}

export function readParams(search: string): MockParams {
  const query = new URLSearchParams(search);
  return {
    scenario: query.get("scenario") || "logged_out",
    channels: query.get("channels"),
    channel: query.get("channel"),
    switching: query.get("switching"),
    loudness: query.get("loudness"),
    levels: query.get("levels"),
    usage: query.get("usage"),
    mockEvent: query.get("mockEvent"),
    tray: query.get("tray"),
    release: query.get("release"),
    cloud: query.get("cloud") || "unlinked",
  };
}
