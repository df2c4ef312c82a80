// The simulated program for a page opened in a browser during development and in the
// end-to-end tests. Development and test builds only.
import type { Bridge } from "../bridge/types";
import { airCommands } from "./airCommands";
import { LevelGenerator, frameMs } from "./levels";
import { startingLink } from "./link";
import { awaitApproval, linkCommands } from "./linkCommands";
import { readParams } from "./params";
import { fail, MockProgram, type Command } from "./program";
import { profileCommands } from "./profileCommands";
import { samplePasswords } from "./samples";
import { startingState } from "./scenarios";
import { coreErrorText, sampleUpdate, shellCommands } from "./shellCommands";

const stillWorkingWithoutEngine = (cmd: string) =>
  cmd === "get_app_info" || cmd === "ui_log" || cmd.startsWith("set_shell");

function startTimers(p: MockProgram): void {
  const generator = new LevelGenerator(Math.random, p.params.levels === "tone");
  setInterval(() => {
    const s = p.snapshot;
    const hasSignal = s.input.state === "ok" && (s.mode === "standalone" || s.loggedIn);
    p.emit("levels", generator.next({ hasSignal, gainDb: s.gainDb, loudness: s.loudness }));
  }, frameMs);
  const event = p.params.mockEvent;
  if (event !== null) {
    const payload = event === "shell-error" ? '{"code":"backend_unreachable","detail":"timeout"}' : null;
    setTimeout(() => p.emit(event, payload), 1200);
  }
  if (p.params.scenario === "update_available") setTimeout(() => p.emit("update-available", sampleUpdate), 400);
  if (p.link.state === "linking") awaitApproval(p);
}

// Every command the mock answers, by the program's command name.
export function mockCommands(program: MockProgram): Record<string, Command> {
  return {
    ...airCommands(program),
    ...profileCommands(program),
    ...shellCommands(program),
    ...linkCommands(program),
  };
}

// `search` is the page address's query; the page passes its own.
export function createMockProgram(search: string): { program: MockProgram; bridge: Bridge } {
  const params = readParams(search);
  const now = Date.now();
  const start = startingState(params, now);
  const program = new MockProgram(params, start, startingLink(params.cloud, now), samplePasswords());
  const commands = mockCommands(program);
  const bridge: Bridge = {
    invoke: async (cmd, args) => {
      const command = Object.hasOwn(commands, cmd) ? commands[cmd] : undefined;
      if (command === undefined) fail("other", `mock: unknown command ${cmd}`);
      if (params.scenario === "core_error" && !stillWorkingWithoutEngine(cmd)) throw coreErrorText;
      return program.answer(await command(args ?? {}));
    },
    listen: async (event, handler) => program.listen(event, handler),
  };
  startTimers(program);
  return { program, bridge };
}

export function createMockBridge(): Bridge {
  return createMockProgram(window.location.search).bridge;
}
