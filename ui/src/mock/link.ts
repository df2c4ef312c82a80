// The simulated dashboard link: its starting status and how a link attempt ends.
import type { CloudStatus, Mode } from "../bridge/types";
import * as sample from "./samples";
import { minutes, stamp } from "./time";

export type LinkEnding = "linked" | "expired" | "denied" | "unavailable";

export const linkTimings = { answer: 500, approve: 8000, refuse: 5000, unlink: 300 };

export function unlinkedStatus(mode: Mode | null): CloudStatus {
  return {
    state: "unlinked",
    userCode: null,
    verificationUrl: null,
    verificationUrlComplete: null,
    expiresAt: null,
    email: null,
    lastOk: null,
    lastError: null,
    mode,
  };
}

export function linkedStatus(mode: Mode | null, lastOk: number): CloudStatus {
  return { ...unlinkedStatus(mode), state: "linked", email: sample.linkEmail, lastOk: stamp(lastOk) };
}

function codeGroup(): string {
  const alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  let group = "";
  for (let i = 0; i < 4; i++) group += alphabet[Math.floor(Math.random() * alphabet.length)];
  return group;
}

export function linkingStatus(mode: Mode | null, now: number): CloudStatus {
  const userCode = `${codeGroup()}-${codeGroup()}`;
  return {
    ...unlinkedStatus(mode),
    state: "linking",
    userCode,
    verificationUrl: sample.linkVerificationUrl,
    verificationUrlComplete: `${sample.linkVerificationUrl}?code=${userCode}`,
    expiresAt: stamp(now + minutes(15)),
  };
}

export function startingLink(scenario: string, now: number): { status: CloudStatus; ending: LinkEnding } {
  const ending: LinkEnding =
    scenario === "expired" || scenario === "denied" || scenario === "unavailable" ? scenario : "linked";
  switch (scenario) {
    case "linking":
      return { status: linkingStatus("standalone", now), ending };
    case "linked":
      return { status: linkedStatus("standalone", now - 20_000), ending };
    case "linked_offline":
      return {
        status: {
          ...linkedStatus("standalone", now - minutes(17)),
          lastError: { code: "backend_unreachable", detail: "connection timed out" },
        },
        ending,
      };
    case "revoked":
      return { status: { ...unlinkedStatus("standalone"), state: "revoked" }, ending };
    case "managed":
      return { status: unlinkedStatus("korvale"), ending };
    case "standalone_only":
      return { status: unlinkedStatus(null), ending };
    default:
      return { status: unlinkedStatus("standalone"), ending };
  }
}
