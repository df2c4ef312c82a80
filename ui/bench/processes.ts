// The processes below a given one, read from /proc, with their CPU ticks so far.
import { readdirSync, readFileSync } from "node:fs";

export const ticksPerSecond = 100; // USER_HZ on Linux

export interface Proc {
  pid: number;
  ppid: number;
  ticks: number;
  name: string;
  cmdline: string;
}

function processes(): Proc[] {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .flatMap((entry) => {
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return [
          {
            pid: Number(entry),
            ppid: Number(fields[1]),
            ticks: Number(fields[11]) + Number(fields[12]),
            name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
            cmdline: readFileSync(`/proc/${entry}/cmdline`, "utf8"),
          },
        ];
      } catch {
        return []; // ended while being read
      }
    });
}

/** `root`'s descendants, without `root` itself. */
export function descendants(root: number): Proc[] {
  const all = processes();
  const mine = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const proc of all) {
      if (!mine.has(proc.pid) && mine.has(proc.ppid)) {
        mine.add(proc.pid);
        grew = true;
      }
    }
  }
  return all.filter((proc) => proc.pid !== root && mine.has(proc.pid));
}
