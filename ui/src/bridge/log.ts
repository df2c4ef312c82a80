import { invokeCommand } from "./bridge";

// Reports to the program's log. Never fails: reporting an error must not raise another.
export async function log(level: string, message: string): Promise<void> {
  try {
    await invokeCommand<null>("ui_log", { level, message });
  } catch {
    // Nowhere left to report to.
  }
}
