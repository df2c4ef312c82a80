import { describe, expect, it } from "vitest";
import { ca, caParts } from "./ca";
import { en, mainParts, namespaceParts } from "./en";
import { es, esParts } from "./es";

// The catalogue as the product defines it: namespace, its count of keys, the keys after the
// namespace. Screens rely on exactly these keys.
const catalogue: [namespace: string, count: number, keys: string][] = [
  ["app", 1, "name"],
  ["common", 5, "cancel back settings dismiss loading"],
  ["language", 3, "ca es en"],
  [
    "login",
    13,
    "title subtitle username password showPassword hidePassword submit submitting " +
      "chooseRadioTitle chooseRadioSubtitle continue otherUser deviceNote",
  ],
  [
    "errors",
    29,
    "invalid_credentials not_radio_admin radio_required transition_in_progress " +
      "broadcaster_not_enabled source_password_unavailable device_revoked backend_unreachable " +
      "backend audio storage not_logged_in core_unavailable on_air already_on_air maintenance " +
      "autostart_failed update_check_failed update_while_on_air update_while_transition " +
      "update_in_progress update_not_found update_download_failed update_install_failed " +
      "update_required invalid_input no_config no_streams other",
  ],
  [
    "status",
    10,
    "onAir standby stoppedLocally loggedOut onAirHint cannotBroadcast blockedHint standbyHint " + "stoppedHint device",
  ],
  ["actions", 3, "goOnAir stop going"],
  [
    "blocker",
    11,
    "not_logged_in update_required backend_unreachable transition_in_progress device_revoked " +
      "broadcaster_not_enabled source_password_unavailable no_config no_streams already_on_air " +
      "maintenance",
  ],
  ["stopDialog", 3, "title body confirm"],
  ["transition", 5, "release.title release.body take.title take.requested take.released"],
  [
    "banner",
    9,
    "unreachable revoked.title revoked.body updateRequired unsupported updateAvailable " +
      "installNow installBusyHint coreError",
  ],
  ["warnings", 1, "secrets_file"],
  ["updateDialog", 3, "title body confirm"],
  ["levels", 5, "title left right limiter noSignal"],
  ["gain", 4, "title pending pendingHint reset"],
  [
    "input",
    11,
    "title device systemDefault states.ok states.lost states.opening states.none lost " +
      "lostNoDevice noDevices refresh",
  ],
  [
    "meta",
    18,
    "title current none source.manual source.now_playing_file source.programme source.none " +
      "manual manualPlaceholder set clear file fileHint fileNone choose programme programmeNone " +
      "priority",
  ],
  ["sinks", 6, "title stream empty reconnects since mountBusyHint"],
  ["sinkStates", 8, "connected connecting auth_failed mount_busy unreachable error idle unsupported"],
  [
    "sinkErrors",
    10,
    "auth_failed mount_busy forbidden not_found unreachable tls timeout protocol http_error " + "stopped",
  ],
  [
    "settings",
    35,
    "title general startAtLogin startAtLoginHint language theme themeSystem themeLight " +
      "themeDark device deviceName radio backend about version os dataDir logDir crashReports " +
      "on off copy copied updates checkNow checking upToDate account logout logoutConfirmTitle " +
      "logoutConfirmBody logoutBusy quit quitHint quitHintNoTray",
  ],
  [
    "tray",
    13,
    "show quit quitConfirmTitle quitConfirmBody quitConfirmOk pickFileTitle textFiles " +
      "allFiles pageStoppedTitle pageCrashed pageOutOfMemory pageEnded tryAgain",
  ],
  ["standalone.mode", 6, "title subtitle korvaleTitle korvaleBody standaloneTitle standaloneBody"],
  ["standalone.login", 1, "ownServer"],
  ["standalone.header", 1, "subtitle"],
  [
    "standalone.status",
    9,
    "offAir offAirHint onAirOneHint onAirAllHint onAirSomeHint connecting connectingHint " +
      "noSinksStandalone noSinksKorvale",
  ],
  ["standalone.stopDialog", 2, "title body"],
  ["standalone.blocker", 1, "no_profiles"],
  ["standalone.errors", 1, "no_profiles"],
  ["standalone.sinks", 5, "title manage empty add listen"],
  ["standalone.kind", 6, "icecast shoutcast2 shoutcast1 icecastHint shoutcast2Hint shoutcast1Hint"],
  ["standalone.profiles", 9, "title intro add edit off enableLabel encrypted notEncrypted liveHint"],
  [
    "standalone.editor",
    47,
    "newTitle editTitle kind name namePlaceholder host hostPlaceholder hostHint port tls " +
      "tlsOn tlsOff mount mountHint username usernameHint streamId streamIdHint password " +
      "passwordKeep passwordHint bitrate format formatHint station stationName description " +
      "genre url public publicHint listenUrl listenUrlHint enabled test testing save saving " +
      "delete deleteConfirmTitle deleteConfirmBody required badPort badHost badListenUrl " +
      "tooLongUsername tooLongPassword",
  ],
  ["standalone.test", 5, "ok okOnAir server failed note"],
  [
    "standalone.diag",
    40,
    "wrong_password.title wrong_password.check auth_failed.title auth_failed.check " +
      "mount_invalid.title mount_invalid.check not_found.title not_found.check mount_busy.title " +
      "mount_busy.check server_full.title server_full.check wrong_server_kind.title " +
      "wrong_server_kind.check tls_not_offered.title tls_not_offered.check tls_required.title " +
      "tls_required.check tls.title tls.check dns.title dns.check refused.title refused.check " +
      "unreachable.title unreachable.check timeout.title timeout.check forbidden.title " +
      "forbidden.check http_error.title http_error.check protocol.title protocol.check " +
      "connection_lost.title connection_lost.check latency_budget.title latency_budget.check " +
      "unsupported_format.title unsupported_format.check",
  ],
  [
    "standalone.settings",
    14,
    "mode modeKorvale modeStandalone modeNone switchToStandalone switchToKorvale switchBusy " +
      "switchTitleStandalone switchBodyStandalone switchTitleKorvale switchBodyKorvale servers " +
      "serversCount korvaleKept",
  ],
  [
    "capture",
    11,
    "group.input group.loopback group.application inTesting notPlaying hint.loopback " +
      "hint.application lost.loopback lost.application errors.app_not_running " +
      "errors.capture_permission_denied",
  ],
  [
    "loudness",
    13,
    "title hint target presets preset.loud preset.online preset.broadcast " +
      "preset.broadcastHint now nowHint noReading gain gainHint",
  ],
  [
    "cloud",
    45,
    "title free intro feature.dashboard feature.alerts feature.heard link requesting " +
      "neverAffects managed standaloneOnly paused linkedTo linkedNoEmail lastContact notYet " +
      "unlink unlinkConfirmTitle unlinkConfirmBody revokedTitle revokedBody revokedBodyNoEmail " +
      "linkAgain forget screen.title screen.step1 screen.step2 screen.step2Prefilled " +
      "screen.copy screen.copied screen.expires screen.expiresSoon screen.waiting " +
      "errors.not_standalone errors.already_linked errors.link_expired errors.link_denied " +
      "errors.cloud_unavailable errors.rate_limited errors.unlink_offline " +
      "errors.backend_unreachable errors.backend errors.storage errors.stopped errors.other",
  ],
  [
    "usage",
    11,
    "title lead itemRun itemServer never share decline later privacy settingsHint " + "errors.usage_stats_failed",
  ],
  ["release", 6, "title body download later openFailed errors.open_failed"],
  [
    "channel",
    9,
    "title label hint locked.on_air locked.transition removed switching " +
      "errors.channel_not_found errors.channel_change_on_air",
  ],
];

const PLACEHOLDER_NAMES = new Set(
  (
    "name detail radio time ago names version device count when total connected url server " +
    "group app email minutes current"
  ).split(" "),
);

function namespaceOf(key: string): string {
  const words = key.split(".");
  return words[0] === "standalone" ? `${words[0]}.${words[1]}` : (words[0] ?? "");
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1] ?? "").sort();
}

const tables = { en, ca, es } as Record<string, Record<string, string | undefined>>;

describe("the text catalogue", () => {
  it("has exactly the product's keys, with the product's count per namespace", () => {
    const expected: string[] = [];
    for (const [namespace, count, keys] of catalogue) {
      const full = keys.split(" ").map((k) => `${namespace}.${k}`);
      expect(full, namespace).toHaveLength(count);
      const inTable = Object.keys(en).filter((k) => namespaceOf(k) === namespace);
      expect(inTable.sort(), namespace).toEqual([...full].sort());
      expected.push(...full);
    }
    expect(expected).toHaveLength(448);
    expect(Object.keys(en).sort()).toEqual(expected.sort());
  });

  it("is joined from the 22 main and 7 namespace parts, each key in its own part only once", () => {
    expect(Object.keys(mainParts)).toEqual(
      (
        "app common language login errors status actions blocker stopDialog transition banner " +
        "warnings updateDialog levels gain input meta sinks sinkStates sinkErrors settings tray"
      ).split(" "),
    );
    expect(Object.keys(namespaceParts)).toEqual("standalone capture loudness cloud usage release channel".split(" "));
    const languages = [
      ["en", { ...mainParts, ...namespaceParts }, en],
      ["ca", caParts, ca],
      ["es", esParts, es],
    ] as const;
    for (const [lang, parts, table] of languages) {
      let total = 0;
      for (const [name, part] of Object.entries(parts)) {
        for (const key of Object.keys(part)) expect(key.split(".")[0], `${lang} ${key}`).toBe(name);
        total += Object.keys(part).length;
      }
      // A key in two parts would be overwritten silently when the parts are joined.
      expect(Object.keys(table), lang).toHaveLength(total);
    }
  });

  it("holds one-line texts with known placeholders, the same in every language", () => {
    for (const [lang, table] of Object.entries(tables)) {
      for (const [key, text = ""] of Object.entries(table)) {
        const where = `${lang} ${key}`;
        expect(Object.hasOwn(en, key), where).toBe(true);
        expect(text.trim(), where).not.toBe("");
        expect(text, where).not.toMatch(/[\r\n]/);
        expect(text, where).not.toContain("...");
        // Every brace belongs to a placeholder: "{ name}" or "{name" would show as written.
        expect(text.replace(/\{[A-Za-z0-9_]+\}/g, ""), where).not.toMatch(/[{}]/);
        for (const name of placeholders(text)) expect(PLACEHOLDER_NAMES, where).toContain(name);
        expect(placeholders(text), where).toEqual(placeholders(en[key as keyof typeof en]));
      }
    }
  });

  it('writes "a Korvale" in English, never "an Korvale"', () => {
    const slips = Object.entries(en).filter(([, text]) => /\ban Korvale\b/i.test(text));
    expect(slips).toEqual([]);
    expect([en["standalone.mode.korvaleTitle"], en["cloud.link"]]).toEqual([
      "A Korvale radio",
      "Link to a Korvale account",
    ]);
  });

  it("has the core vocabulary and the language names in Catalan and Spanish", () => {
    const rows: [key: string, ca: string, es: string][] = [
      ["status.onAir", "En antena", "En antena"],
      ["status.standby", "En espera", "En espera"],
      ["standalone.status.offAir", "Fora d'antena", "Fuera de antena"],
      ["actions.goOnAir", "Posa en antena", "Poner en antena"],
      ["actions.stop", "Atura", "Detener"],
      ["stopDialog.confirm", "Atura l'emissió", "Detener la emisión"],
      ["transition.take.title", "Agafant el relleu", "Tomando el relevo"],
      ["sinkStates.mount_busy", "Muntatge ocupat", "Montaje ocupado"],
      ["standalone.editor.mount", "Punt de muntatge", "Punto de montaje"],
      ["meta.current", "Ara sona", "Suena ahora"],
      ["loudness.title", "Anivellador automàtic", "Nivelador automático"],
      ["gain.title", "Guany", "Ganancia"],
      ["standalone.profiles.title", "Servidors", "Servidores"],
      ["settings.title", "Configuració", "Configuración"],
      ["common.cancel", "Cancel·la", "Cancelar"],
      ["common.loading", "S'està carregant…", "Cargando…"],
      ["errors.other", "Alguna cosa ha fallat: {detail}", "Algo ha fallado: {detail}"],
      ["language.ca", "Català", "Català"],
      ["language.es", "Español", "Español"],
      ["language.en", "English", "English"],
    ];
    expect(ca).toMatchObject(Object.fromEntries(rows.map(([key, text]) => [key, text])));
    expect(es).toMatchObject(Object.fromEntries(rows.map(([key, , text]) => [key, text])));
    expect([en["language.ca"], en["language.es"], en["language.en"]]).toEqual(["Català", "Español", "English"]);
  });

  it("is whole in Catalan and Spanish, in their own typography", () => {
    const unchanged = ["Korvale Dudezodazoz", "Icecast", "Shoutcast", "Bitrate"];
    for (const [lang, table] of [
      ["ca", ca],
      ["es", es],
    ] as const) {
      expect(Object.keys(table).sort(), lang).toEqual(Object.keys(en).sort());
      for (const [key, text] of Object.entries(table)) {
        const where = `${lang} ${key}`;
        expect(text, where).not.toContain('"');
        const english = en[key as keyof typeof en];
        for (const word of unchanged) if (english.includes(word)) expect(text, where).toContain(word);
        if (lang === "es" && text.includes("?")) expect(text, where).toContain("¿");
      }
    }
    expect([ca["levels.left"], ca["levels.right"], es["levels.left"], es["levels.right"]]).toEqual([
      "E",
      "D",
      "I",
      "D",
    ]);
  });
});
