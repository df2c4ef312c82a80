import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flush, screenPage, tearDownPage, type ScreenPage } from "./testing/page";

const load = () => import("./index");
type Mods = Awaited<ReturnType<typeof load>>;

describe("LoginScreen", { timeout: 30_000 }, () => {
  let page: ScreenPage<Mods>;
  beforeEach(async () => {
    page = await screenPage(load);
  }, 30_000);
  afterEach(tearDownPage);

  const mount = (deviceName = "Studio PC") => page.mount(({ LoginScreen }) => <LoginScreen deviceName={deviceName} />);
  const user = () => screen.getByLabelText<HTMLInputElement>("Username");
  const password = () => screen.getByLabelText<HTMLInputElement>("Password");
  const submit = () => screen.getByRole<HTMLButtonElement>("button", { name: /^(Log in|Logging in…|Continue)$/ });
  const type = (field: HTMLInputElement, value: string) => fireEvent.change(field, { target: { value } });
  const press = async (button: HTMLElement) => {
    fireEvent.click(button);
    await act(flush);
  };
  const chooseRadio = (radios: { codename: string; name: string }[]) =>
    page.answer("login", { kind: "chooseRadio", radios });

  it.each([
    ["an empty form", "", "", false],
    ["a user name of blanks", "   ", "secret", false],
    ["an empty password", "anna", "", false],
    ["a password of blanks", "anna", "  ", true],
    ["both filled", "anna", "secret", true],
  ])("enables Log in for %s", (_name, name, pass, enabled) => {
    mount();
    type(user(), name);
    type(password(), pass);
    expect(submit().disabled).toBe(!enabled);
  });

  it("sends the user name and password as typed, shows the run and then the radio step with the first radio", async () => {
    mount();
    expect(document.activeElement).toBe(user());
    type(user(), " anna ");
    type(password(), " pw ");
    await press(submit());
    expect(page.calls("login")[0]!.args).toEqual({ username: " anna ", password: " pw ", radio: null });
    expect(submit().textContent).toBe("Logging in…");
    expect(submit().disabled).toBe(true);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: /own server/ }).disabled).toBe(true);

    await chooseRadio([
      { codename: "ona", name: "Ona Nord" },
      { codename: "sud", name: "Ràdio Sud" },
    ]);
    expect(screen.getByRole("heading").textContent).toBe("Choose the radio");
    expect(screen.getByRole<HTMLInputElement>("radio", { name: /Ona Nord/ }).checked).toBe(true);
    expect(screen.queryByRole("button", { name: /own server/ })).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: /Ràdio Sud/ }));
    // Enter in the radio step submits the form again with the chosen radio.
    fireEvent.submit(submit().form!);
    await act(flush);
    expect(page.calls("login")[1]!.args).toEqual({ username: " anna ", password: " pw ", radio: "sud" });
  });

  it("keeps Continue disabled when the user manages no radio", async () => {
    mount();
    type(user(), "anna");
    type(password(), "pw");
    await press(submit());
    await chooseRadio([]);
    expect(screen.queryAllByRole("radio")).toHaveLength(0);
    expect(submit().textContent).toBe("Continue");
    expect(submit().disabled).toBe(true);
  });

  it("Use another user empties the password and the error, and focuses the user name", async () => {
    mount();
    type(user(), "anna");
    type(password(), "pw");
    await press(submit());
    await chooseRadio([{ codename: "ona", name: "Ona Nord" }]);
    await press(submit());
    await page.fail("login", "not_radio_admin");
    expect(screen.getByRole("alert").textContent).toContain("does not administer");
    await press(screen.getByRole("button", { name: "Use another user" }));
    expect(screen.getByRole("heading").textContent).toBe("Log in");
    expect(user().value).toBe("anna");
    expect(password().value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.activeElement).toBe(user());
  });

  it.each([
    ["invalid_credentials", "Wrong username or password.", "true"],
    ["radio_required", "Choose a radio to continue.", null],
  ])("shows %s in the first step and keeps the fields", async (code, text, invalid) => {
    mount();
    type(user(), "anna");
    type(password(), "pw");
    await press(submit());
    await page.fail("login", code);
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByRole("heading").textContent).toBe("Log in");
    expect(user().getAttribute("aria-invalid")).toBe(invalid);
    expect(password().getAttribute("aria-invalid")).toBe(invalid);
    expect(password().value).toBe("pw");
  });

  it("the eye button shows and hides the password", () => {
    mount();
    const eye = screen.getByRole("button", { name: "Show password" });
    fireEvent.click(eye);
    expect(password().type).toBe("text");
    expect(eye.getAttribute("aria-label")).toBe("Hide password");
    expect(eye.getAttribute("aria-pressed")).toBe("true");
  });

  it("puts the device name in the note, and leaves the note out without one", () => {
    const view = mount("Studio PC");
    const name = screen.getByText("Studio PC");
    expect(name.parentElement!.textContent).toBe("This computer will appear in Korvale as Studio PC, on standby.");
    view.unmount();
    mount("");
    expect(screen.queryByText(/will appear in Korvale/)).toBeNull();
  });

  it("the own-server button sets the mode directly and shows its failure", async () => {
    mount();
    await press(screen.getByRole("button", { name: /own server/ }));
    expect(page.calls("set_mode")[0]!.args).toEqual({ mode: "standalone" });
    expect(submit().textContent).toBe("Log in");
    await page.fail("set_mode", "on_air");
    expect(screen.getByRole("alert")).toBeTruthy();
  });
});

describe("ModeChoiceScreen and UsageConsentScreen", { timeout: 30_000 }, () => {
  let page: ScreenPage<Mods>;
  beforeEach(async () => {
    page = await screenPage(load);
  }, 30_000);
  afterEach(tearDownPage);

  it("disables both options while either call runs and shows a failure", async () => {
    page.mount(({ ModeChoiceScreen }) => <ModeChoiceScreen />);
    const options = () => screen.getAllByRole<HTMLButtonElement>("button");
    fireEvent.click(screen.getByRole("button", { name: /My own server/ }));
    await act(flush);
    expect(page.calls("set_mode")[0]!.args).toEqual({ mode: "standalone" });
    expect(options().map((b) => b.disabled)).toEqual([true, true]);
    expect(screen.getByRole("status")).toBeTruthy();
    await page.fail("set_mode", "storage_failed", "disk full");
    expect(options().map((b) => b.disabled)).toEqual([false, false]);
    expect(screen.getByRole("alert")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /A Korvale radio/ }));
    await act(flush);
    expect(page.calls("set_mode")[1]!.args).toEqual({ mode: "korvale" });
  });

  it("calls onDone with the choice only after the call succeeds", async () => {
    const done: boolean[] = [];
    page.mount(({ UsageConsentScreen }) => <UsageConsentScreen onDone={(c) => done.push(c)} />);
    fireEvent.click(screen.getByRole("button", { name: "Share usage statistics" }));
    await act(flush);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Don't share" }).disabled).toBe(true);
    await page.fail("set_usage_stats", "usage_stats_failed", "read-only file");
    expect(screen.getByRole("alert").textContent).toBe("Could not save the usage statistics setting: read-only file");
    expect(done).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Don't share" }));
    await act(flush);
    expect(page.calls("set_usage_stats")[1]!.args).toEqual({ consent: false });
    await page.answer("set_usage_stats");
    expect(done).toEqual([false]);
  });
});
