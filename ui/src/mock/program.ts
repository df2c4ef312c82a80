// The simulated program behind the mock bridge: its state, its events and its timers.
import type { CloudStatus, ServerProfile, SinkStatus, Snapshot, Unlisten } from "../bridge/types";
import { derive, type ConfigState } from "./derive";
import type { LinkEnding } from "./link";
import type { MockParams } from "./params";

export type Handler = (payload: unknown) => void;
export type Args = Record<string, unknown>;
export type Command = (args: Args) => unknown;

// Rejects like the program: the command error text {"code", "detail"}.
export function fail(code: string, detail: string | null = null): never {
  throw JSON.stringify({ code, detail });
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Payloads travel as JSON, as they do from the program: no listener shares the mock's objects.
const copy = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

export class MockProgram {
  snapshot: Snapshot;
  config: ConfigState;
  passwords: Map<string, string>;
  autostart = true;
  consent: boolean | null;
  link: CloudStatus;
  linkEnding: LinkEnding;
  private linkTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly listeners = new Map<string, Set<{ handler: Handler }>>();
  // Each on-air sequence and each stop takes a new number; later steps of an older one are void.
  private air = 0;

  constructor(
    readonly params: MockParams,
    start: { snapshot: Snapshot; config: ConfigState },
    link: { status: CloudStatus; ending: LinkEnding },
    passwords: Map<string, string>,
  ) {
    this.config = start.config;
    this.snapshot = derive(start.snapshot, start.config);
    this.passwords = passwords;
    this.consent = params.usage === "ask" ? null : true;
    this.link = link.status;
    this.linkEnding = link.ending;
  }

  get standalone(): boolean {
    return this.snapshot.mode === "standalone";
  }

  get profiles(): ServerProfile[] {
    return this.snapshot.profiles;
  }

  listen(event: string, handler: Handler): Unlisten {
    const entry = { handler };
    let entries = this.listeners.get(event);
    if (entries === undefined) {
      entries = new Set();
      this.listeners.set(event, entries);
    }
    entries.add(entry);
    return () => void this.listeners.get(event)?.delete(entry);
  }

  emit(event: string, payload: unknown): void {
    const entries = this.listeners.get(event);
    if (entries === undefined) return;
    for (const entry of [...entries]) entry.handler(copy(payload));
  }

  answer<T>(value: T): T {
    return copy(value);
  }

  // Merges the change, recomputes what is derived and tells the page.
  update(change: Partial<Snapshot>, config?: ConfigState): void {
    if (config !== undefined) this.config = config;
    this.snapshot = derive({ ...this.snapshot, ...change }, this.config);
    this.emit("snapshot", this.snapshot);
  }

  replace(snapshot: Snapshot, config: ConfigState = { awaited: false, failure: null }): void {
    this.config = config;
    this.snapshot = derive(snapshot, config);
    this.emit("snapshot", this.snapshot);
  }

  // Starts a new on-air sequence (or a stop) and voids the steps of the one before.
  newSequence(): number {
    this.air += 1;
    return this.air;
  }

  // Runs `step` after `ms` unless another sequence began meanwhile.
  later(ms: number, sequence: number | null, step: () => void): void {
    setTimeout(() => {
      if (sequence === null || sequence === this.air) step();
    }, ms);
  }

  setLink(status: CloudStatus): void {
    this.link = status;
    this.emit("cloud", status);
  }

  setLinkTimer(ms: number, step: () => void): void {
    this.clearLinkTimer();
    this.linkTimer = setTimeout(() => {
      this.linkTimer = undefined;
      step();
    }, ms);
  }

  clearLinkTimer(): void {
    clearTimeout(this.linkTimer);
    this.linkTimer = undefined;
  }

  sinksIn(state: "idle" | "connecting" | "connected", since: string | null): SinkStatus[] {
    return this.snapshot.sinks.map((sink) =>
      sink.state === "unsupported"
        ? sink
        : { ...sink, state, since: state === "idle" ? null : since, errorCode: null, error: null, reconnects: 0 },
    );
  }
}
