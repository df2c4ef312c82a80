import { fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConnectionTest, ServerProfile } from "../../bridge";
import { defaultProfile } from "../../standalone";
import { cardPage, tearDownCards, type Answers } from "../testing/cardPage";

const saved = (changes: Partial<ServerProfile> = {}): ServerProfile => ({
  ...defaultProfile(),
  id: "p1",
  name: "Main",
  host: "radio.example.com",
  mount: "/live",
  ...changes,
});

const newForm = { kind: "icecast", host: "", port: "8000", tls: false, mount: "", streamId: null };

describe("ProfileEditor", { timeout: 30_000 }, () => {
  afterEach(() => {
    tearDownCards();
    localStorage.clear();
  });

  async function open(profile: ServerProfile | null, answers: Answers = {}) {
    const page = await cardPage(answers);
    const onDone = vi.fn();
    const { ProfileEditor } = page.mods;
    const view = page.mount(<ProfileEditor profile={profile} onDone={onDone} />);
    // A fresh editor in place of the one shown.
    const reopen = (again: ServerProfile | null) =>
      view.update(<ProfileEditor key={Math.random()} profile={again} onDone={onDone} />);
    return { page, onDone, reopen };
  }
  const box = (label: string) => screen.getByLabelText<HTMLInputElement>(label, { exact: true });
  const type = (label: string, value: string) => fireEvent.change(box(label), { target: { value } });
  const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
  const sent = (page: Awaited<ReturnType<typeof cardPage>>, cmd: string) => page.calls(cmd).map((call) => call.args);
  // What the address fields show; the mount and stream id only where their boxes are.
  const addressFields = () => ({
    kind: screen.getByLabelText<HTMLSelectElement>("Server type").value,
    host: box("Server address").value,
    port: box("Port").value,
    tls: box("Encrypted connection (TLS)").checked,
    mount: screen.queryByLabelText<HTMLInputElement>("Mount point")?.value ?? null,
    streamId: screen.queryByLabelText<HTMLInputElement>("Stream ID")?.value ?? null,
  });
  // No pause between the keys: the events are the same, the tests quicker.
  const keys = () => userEvent.setup({ delay: null });
  // Real key-by-key typing: "[" and "{" start key names in user-event's notation.
  const typeKeys = (user: ReturnType<typeof userEvent.setup>, label: string, text: string) =>
    user.type(box(label), text.replace(/[[{]/g, "$&$&"));
  const pasteInto = async (user: ReturnType<typeof userEvent.setup>, label: string, text: string) => {
    await user.clear(box(label));
    await user.paste(text);
  };

  it("starts a new profile from the defaults, with an empty password box without placeholder", async () => {
    await open(null);
    expect(screen.getByLabelText<HTMLSelectElement>("Server type").value).toBe("icecast");
    expect(box("Port").value).toBe("8000");
    expect(box("User").value).toBe("source");
    expect(screen.getByLabelText<HTMLSelectElement>("Bitrate").value).toBe("128");
    expect(box("Encrypted connection (TLS)").checked).toBe(false);
    expect(box("Stream to this server").checked).toBe(true);
    expect(box("Password").value).toBe("");
    expect(box("Password").placeholder).toBe("");
    expect(box("Password").autocomplete).toBe("new-password");
    expect(screen.queryByText(/^Where listeners hear this stream/)).toBeNull();
    type("Server address", "radio.example.com");
    expect(screen.getByText("Where listeners hear this stream. If empty: http://radio.example.com:8000")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
  });

  it("splits host and port on leaving the box, but refuses them on Enter in the box", async () => {
    const { page } = await open(null);
    type("Server address", "radio.example.com:8000");
    fireEvent.submit(box("Server address").form!);
    await page.settle();
    expect(screen.getByText("Only the address: no spaces, and the port in its own field.")).toBeTruthy();
    expect(page.calls("save_profile")).toEqual([]);
    type("Server address", "radio.example.com:8010");
    fireEvent.blur(box("Server address"));
    expect([box("Server address").value, box("Port").value]).toEqual(["radio.example.com", "8010"]);
  });

  it.each<[string, Partial<ReturnType<typeof addressFields>>]>([
    ["https://radio.example.com:8443/live", { host: "radio.example.com", port: "8443", tls: true, mount: "/live" }],
    ["http://127.0.0.1:19570/live", { host: "127.0.0.1", port: "19570", mount: "/live" }],
    ["icecast://[::1]:8000/", { host: "::1", port: "8000" }],
    ["HTTPS://Radio.Example.com/live", { host: "radio.example.com", port: "443", tls: true, mount: "/live" }],
    [
      "http://sc.example.com:8200/stream/3/",
      { kind: "shoutcast2", host: "sc.example.com", port: "8200", mount: null, streamId: "3" },
    ],
    ["radio.example.com", { host: "radio.example.com" }],
  ])("typing %s key by key, then leaving the box, fills what pasting it fills", async (address, expected) => {
    const user = keys();
    const { reopen } = await open(null);
    await typeKeys(user, "Server address", address);
    // Every start of an address parses ("http://1"); nothing is read while the keys come.
    expect(addressFields()).toEqual({ ...newForm, host: address });
    await user.tab();
    const typed = addressFields();
    reopen(null);
    await user.click(box("Server address"));
    await user.paste(address);
    expect({ typed, pasted: addressFields() }).toEqual({
      typed: { ...newForm, ...expected },
      pasted: { ...newForm, ...expected },
    });
  });

  it("a pasted or typed and left address clears the errors; one that does not parse stays as it is", async () => {
    const user = keys();
    const { page, reopen } = await open(null);
    const url = "http://127.0.0.1:19570/live";
    for (const enter of ["typed", "pasted"]) {
      reopen(null);
      click("Save");
      await page.settle();
      expect(screen.getAllByText("Required.").length, enter).toBe(2);
      if (enter === "typed") {
        await typeKeys(user, "Server address", url);
        await user.tab();
      } else {
        await user.click(box("Server address"));
        await user.paste(url);
      }
      expect(screen.queryByText("Required."), enter).toBeNull();
      expect(box("Mount point").getAttribute("aria-invalid"), enter).toBeNull();

      reopen(null);
      const wrong = "http://radio.example.com:99999/live";
      if (enter === "typed") {
        await typeKeys(user, "Server address", wrong);
        await user.tab();
      } else {
        await user.click(box("Server address"));
        await user.paste(wrong);
      }
      expect(addressFields(), enter).toEqual({ ...newForm, host: wrong });
      click("Save");
      await page.settle();
      expect(screen.getByText("Only the address: no spaces, and the port in its own field."), enter).toBeTruthy();
    }
    expect(page.calls("save_profile")).toEqual([]);
  });

  it("a paste drops the last test answer", async () => {
    const user = keys();
    const { page } = await open(saved(), {
      test_connection: { ok: true, errorCode: null, detail: null, server: null, elapsedMs: 5 },
    });
    click("Test connection");
    await page.settle();
    expect(screen.getByText("Connected: the server accepted this computer as a source.")).toBeTruthy();
    await user.click(box("Server address"));
    await user.keyboard("{Control>}a{/Control}");
    await user.paste("https://other.example.com/live");
    expect(document.querySelector(".callout")).toBeNull();
    expect(box("Server address").value).toBe("other.example.com");
  });

  it.each<[string, ServerProfile["kind"], string, Partial<Record<string, string | boolean>>]>([
    [
      "keeps a Shoutcast v1 kind, filling host, port, TLS and mount",
      "shoutcast1",
      "https://radio.example.com/live",
      { kind: "shoutcast1", host: "radio.example.com", port: "443", tls: true, mount: null as unknown as string },
    ],
    [
      "switches to Shoutcast v2 for a /stream/3/ path",
      "icecast",
      "http://sc.example.com:8200/stream/3/",
      { kind: "shoutcast2", host: "sc.example.com", port: "8200", tls: false, streamId: "3" },
    ],
    [
      "ignores the user name and password of a pasted address",
      "icecast",
      "https://dj:s3cret@radio.example.com:8443/live",
      { kind: "icecast", host: "radio.example.com", port: "8443", tls: true, mount: "/live" },
    ],
  ])("on a pasted address %s", async (_name, kind, url, expected) => {
    const user = keys();
    const { page } = await open(saved({ kind, mount: kind === "icecast" ? "/live" : "" }));
    await pasteInto(user, "Server address", url);
    const shownMount = screen.queryByLabelText<HTMLInputElement>("Mount point");
    const shownStream = screen.queryByLabelText<HTMLInputElement>("Stream ID");
    const form: Record<string, string | boolean | null> = {
      kind: screen.getByLabelText<HTMLSelectElement>("Server type").value,
      host: box("Server address").value,
      port: box("Port").value,
      tls: box("Encrypted connection (TLS)").checked,
    };
    if ("mount" in expected) form.mount = shownMount?.value ?? null;
    if ("streamId" in expected) form.streamId = shownStream?.value ?? null;
    expect(form).toEqual(expected);
    click("Save");
    await page.settle();
    expect(JSON.stringify(sent(page, "save_profile"))).not.toContain("s3cret");
    expect(JSON.stringify(sent(page, "save_profile"))).not.toContain("dj");
  });

  it("adds the / to a mount on leaving it, and requires a mount before saving", async () => {
    const { page } = await open(saved({ mount: "" }));
    type("Mount point", "live");
    fireEvent.blur(box("Mount point"));
    expect(box("Mount point").value).toBe("/live");
    type("Mount point", "");
    click("Save");
    await page.settle();
    expect(screen.getByText("Required.")).toBeTruthy();
    expect(box("Mount point").getAttribute("aria-invalid")).toBe("true");
    expect(page.calls("save_profile")).toEqual([]);
  });

  it("filters digits: letters change nothing, a sixth digit is dropped, 99999 is refused", async () => {
    const { page } = await open(saved());
    type("Port", "80a0");
    expect(box("Port").value).toBe("800");
    type("Port", "123456");
    expect(box("Port").value).toBe("12345");
    type("Port", "99999");
    expect(box("Port").value).toBe("99999");
    click("Save");
    await page.settle();
    expect(screen.getByText("A number between 1 and 65535.")).toBeTruthy();
    expect(page.calls("save_profile")).toEqual([]);
  });

  it("shows stream id 1 for an emptied box and saves it", async () => {
    const { page, onDone } = await open(saved({ kind: "shoutcast2", streamId: 4, mount: "" }), {
      save_profile: saved(),
    });
    type("Stream ID", "");
    expect(box("Stream ID").value).toBe("1");
    type("Stream ID", "0");
    expect(box("Stream ID").value).toBe("1");
    click("Save");
    await page.settle();
    expect((sent(page, "save_profile")[0]!.profile as ServerProfile).streamId).toBe(1);
    expect(onDone).toHaveBeenCalledWith(saved());
  });

  it("sends the password exactly as typed, and null for an empty box, to save and test", async () => {
    const { page } = await open(saved(), {
      test_connection: { ok: true, errorCode: null, detail: null, server: null, elapsedMs: 5 },
    });
    expect(box("Password").placeholder).toBe("Leave it empty to keep the saved one");
    click("Test connection");
    await page.settle();
    type("Password", " pass word ");
    click("Save");
    await page.settle();
    expect(sent(page, "test_connection")[0]!.password).toBeNull();
    expect(sent(page, "save_profile")[0]!.password).toBe(" pass word ");
    fireEvent.click(screen.getByRole("button", { name: "Show password" }));
    expect(box("Password").type).toBe("text");
    expect(screen.getByRole("button", { name: "Hide password" }).getAttribute("aria-pressed")).toBe("true");
  });

  it.each<[ConnectionTest, string[]]>([
    [
      { ok: true, errorCode: null, detail: "connected now (sender on air)", server: "Icecast 2.4.4", elapsedMs: 9 },
      ["Connected now: this server is on air from this computer.", "Server: Icecast 2.4.4"],
    ],
    [
      { ok: true, errorCode: null, detail: null, server: "", elapsedMs: 9 },
      ["Connected: the server accepted this computer as a source."],
    ],
    [
      { ok: false, errorCode: "tls_not_offered", detail: "port 8000 answers without TLS", server: null, elapsedMs: 9 },
      [
        "This port has no encryption",
        "The port answers without TLS. Turn off the encrypted connection, or use the server's TLS port.",
        "port 8000 answers without TLS",
      ],
    ],
    [
      { ok: false, errorCode: "relay_loop", detail: "the server reported a loop", server: null, elapsedMs: 9 },
      ["The connection failed", "the server reported a loop"],
    ],
  ])("shows the test answer %#, and drops it on any change", async (answer, lines) => {
    const { page } = await open(saved(), { test_connection: answer });
    click("Test connection");
    await page.settle();
    const callout = document.querySelector(".callout")!;
    const texts = [...callout.querySelectorAll(".callout-title, .callout-content > p:not(.callout-title)")].map(
      (p) => p.textContent,
    );
    expect(texts).toEqual(lines);
    expect(callout.textContent).not.toContain("9");
    type("Genre", "Jazz");
    expect(document.querySelector(".callout")).toBeNull();
  });

  it("asks before deleting, naming the host when the name is empty, and shows a failure", async () => {
    const { page, onDone } = await open(saved({ name: "" }));
    click("Delete");
    expect(screen.getByText("Delete radio.example.com?")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    await page.settle();
    expect(sent(page, "delete_profile")).toEqual([{ id: "p1" }]);
    page.calls("delete_profile")[0]!.reject(JSON.stringify({ code: "invalid_input", detail: "unknown profile" }));
    await page.settle();
    expect(screen.queryByText("Delete radio.example.com?")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Check the value and try again.");
    expect(onDone).not.toHaveBeenCalled();
  });

  it("shows one error, the save's before the test's", async () => {
    const { page } = await open(saved());
    click("Test connection");
    await page.settle();
    page.calls("test_connection")[0]!.reject(JSON.stringify({ code: "core_unavailable", detail: "starting" }));
    await page.settle();
    click("Save");
    await page.settle();
    page.calls("save_profile")[0]!.reject(JSON.stringify({ code: "storage", detail: "keyring locked" }));
    await page.settle();
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
      "Could not save the settings on this computer: keyring locked",
    ]);
  });

  it.each<[lang: string, action: string, detail: string, label: string, note: string, callout: string]>([
    [
      "en",
      "Save",
      "username: at most 100 characters",
      "User",
      "At most 100 characters.",
      "Check the value and try again.",
    ],
    [
      "ca",
      "Desa",
      "password: at most 1024 bytes",
      "Contrasenya",
      "Com a màxim 1024 caràcters, menys si té lletres accentuades o emojis.",
      "Comprova el valor i torna-ho a provar.",
    ],
    [
      "es",
      "Probar la conexión",
      "password: at most 1024 bytes",
      "Contraseña",
      "Como máximo 1024 caracteres, menos si tiene letras acentuadas o emojis.",
      "Revisa el valor y vuelve a intentarlo.",
    ],
  ])(
    "%s: %s refused with %s shows it under its field and keeps the form",
    async (lang, action, detail, label, note, callout) => {
      localStorage.setItem("korvale-broadcaster.lang", lang);
      const { page, onDone } = await open(saved());
      const boxes = () => [...document.querySelectorAll<HTMLInputElement>(".profile-form input")].map((e) => e.value);
      const user = "u".repeat(101);
      const password = "pässwörd".repeat(130);
      fireEvent.change(screen.getByDisplayValue("source"), { target: { value: user } });
      fireEvent.change(document.querySelector("input[autocomplete=new-password]")!, { target: { value: password } });
      const typed = boxes();
      click(action);
      await page.settle();
      const [call] = [...page.calls("save_profile"), ...page.calls("test_connection")];
      expect(call!.args).toMatchObject({ profile: { username: user }, password });
      call!.reject(JSON.stringify({ code: "invalid_input", detail }));
      await page.settle();

      const field = box(label);
      expect(field.getAttribute("aria-invalid")).toBe("true");
      expect(document.getElementById(field.getAttribute("aria-describedby")!)!.textContent).toBe(note);
      expect(
        screen
          .getAllByRole("alert")
          .map((alert) => alert.textContent)
          .sort(),
      ).toEqual([callout, note].sort());
      expect(document.querySelectorAll("[aria-invalid=true]")).toHaveLength(1);
      expect(boxes()).toEqual(typed);
      expect(onDone).not.toHaveBeenCalled();
      // Editing the field takes its message away; the callout stays until the next attempt.
      fireEvent.change(field, { target: { value: "shorter" } });
      expect(field.getAttribute("aria-invalid")).toBeNull();
      expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([callout]);
    },
  );
});
