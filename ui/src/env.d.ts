// Set by the build: the development mock is compiled in only for development and test builds.
declare const __KORVALE_MOCK__: boolean;
// Set by the build: the maker's website, "https://" and its host.
declare const __KORVALE_WEBSITE__: string;

interface KorvaleIpcHandler {
  postMessage(message: string): Promise<unknown>;
}

interface Window {
  // Injected by the program's web view: the script message handler with reply named "ipc".
  webkit?: { messageHandlers?: { ipc?: KorvaleIpcHandler } };
  // Installed by the event module: one event, by its name and its JSON text.
  __korvaleEvent?: (name: string, payloadText?: unknown) => void;
  // Installed by the event module; the program calls it with the JSON text of a batch of events,
  // [name, payloadText, name, payloadText, ...].
  __korvaleEvents?: (batchText: string) => void;
}
