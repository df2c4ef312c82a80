// How the sample servers answer a source connection, by host, port, TLS and password.
import type { ServerProfile, SinkState } from "../bridge/types";
import { wrongSourcePassword } from "./samples";

export interface TestOutcome {
  ok: boolean;
  errorCode: string | null;
  detail: string | null;
  server: string | null;
}

function failure(errorCode: string, detail: string): TestOutcome {
  return { ok: false, errorCode, detail, server: null };
}

export function testRules(profile: ServerProfile, password: string | null): TestOutcome {
  const { host, port, tls, kind } = profile;
  if (host.includes("nowhere")) return failure("dns", `resolve ${host}: Name or service not known`);
  if (port === 9 || host.includes("down")) {
    return failure("refused", `connect ${host}:${port}: Connection refused (os error 111)`);
  }
  if (kind === "icecast" && port === 8200) {
    return failure("wrong_server_kind", `a Shoutcast server answers on port ${port}`);
  }
  if (tls && port === 8000) return failure("tls_not_offered", `port ${port} answers without TLS`);
  if (!tls && port === 8443) return failure("tls_required", `port ${port} expects TLS`);
  if (password === wrongSourcePassword) {
    return failure("wrong_password", "wrong user name or password (HTTP 401 Authentication Required)");
  }
  return { ok: true, errorCode: null, detail: null, server: kind === "icecast" ? "Icecast 2.4.4" : null };
}

// The state a sender shows after a connection with that outcome.
export function sinkStateOf(outcome: TestOutcome): SinkState {
  if (outcome.ok) return "connected";
  if (outcome.errorCode === "wrong_password") return "auth_failed";
  if (outcome.errorCode === "dns" || outcome.errorCode === "refused") return "unreachable";
  return "error";
}
