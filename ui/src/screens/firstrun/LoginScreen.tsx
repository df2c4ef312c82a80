import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { commandApi, toCommandError, useAction, type CommandError, type RadioRef } from "../../bridge";
import { Button, Callout, Icon, Spinner, TextField } from "../../blocks";
import { classNames } from "../../blocks/classNames";
import { errorText, useI18n } from "../../i18n";
import { FirstRunFrame } from "./FirstRunFrame";
import { TextWithName } from "./TextWithName";

// The password lives only in this state: it goes with the screen and is never stored or logged.
export function LoginScreen({ deviceName }: { deviceName: string }) {
  const { t } = useI18n();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [radios, setRadios] = useState<RadioRef[] | null>(null);
  const [chosen, setChosen] = useState("");
  const [focusUser, setFocusUser] = useState(0);
  const [ownServerError, setOwnServerError] = useState<CommandError | null>(null);
  const userField = useRef<HTMLInputElement>(null);
  const errorId = useId();
  const action = useAction((radio: string | null) => commandApi.login(username, password, radio));

  useEffect(() => {
    if (focusUser > 0) userField.current?.focus();
  }, [focusUser]);

  const error = action.error ?? ownServerError;
  const radioStep = radios !== null;
  const canSubmit = !action.busy && (radioStep ? chosen !== "" : username.trim() !== "" && password !== "");

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    setOwnServerError(null);
    const result = await action.run(radioStep ? chosen || null : null);
    if (result.ok && result.value.kind === "chooseRadio") {
      setRadios(result.value.radios);
      setChosen(result.value.radios[0]?.codename ?? "");
    }
  };

  const otherUser = () => {
    setRadios(null);
    setChosen("");
    setPassword("");
    action.setError(null);
    setOwnServerError(null);
    setFocusUser((n) => n + 1);
  };

  const ownServer = () => {
    action.setError(null);
    setOwnServerError(null);
    commandApi.setMode("standalone").catch((reason: unknown) => setOwnServerError(toCommandError(reason)));
  };

  const invalid = error?.code === "invalid_credentials";
  return (
    <FirstRunFrame
      narrow
      title={t(radioStep ? "login.chooseRadioTitle" : "login.title")}
      subtitle={t(radioStep ? "login.chooseRadioSubtitle" : "login.subtitle")}
    >
      <form
        className="firstrun-form"
        noValidate
        onSubmit={(event) => void submit(event)}
        aria-describedby={error ? errorId : undefined}
      >
        {radioStep ? (
          <fieldset className="radio-list">
            <legend className="sr-only">{t("login.chooseRadioTitle")}</legend>
            {radios.map((radio) => (
              <label key={radio.codename} className={classNames("radio-entry", chosen === radio.codename && "chosen")}>
                <input
                  type="radio"
                  name="radio"
                  value={radio.codename}
                  checked={chosen === radio.codename}
                  onChange={() => setChosen(radio.codename)}
                />
                <span className="radio-entry-text">
                  <span className="radio-entry-name">{radio.name}</span>
                  <span className="radio-entry-code">{radio.codename}</span>
                </span>
              </label>
            ))}
          </fieldset>
        ) : (
          <>
            <label className="firstrun-field">
              {t("login.username")}
              <input
                ref={userField}
                type="text"
                className="text-field"
                autoFocus
                autoComplete="username"
                autoCapitalize="none"
                spellCheck={false}
                value={username}
                aria-invalid={invalid || undefined}
                onChange={(event) => setUsername(event.target.value)}
              />
            </label>
            <label className="firstrun-field">
              {t("login.password")}
              <span className="password-wrap">
                <TextField
                  type={shown ? "text" : "password"}
                  autoComplete="current-password"
                  autoCapitalize="none"
                  spellCheck={false}
                  value={password}
                  aria-invalid={invalid || undefined}
                  onChange={(event) => setPassword(event.target.value)}
                />
                <button
                  type="button"
                  className="password-eye"
                  aria-label={t(shown ? "login.hidePassword" : "login.showPassword")}
                  aria-pressed={shown}
                  onClick={() => setShown((v) => !v)}
                >
                  <Icon name={shown ? "eyeOff" : "eye"} />
                </button>
              </span>
            </label>
          </>
        )}
        {error && (
          <div id={errorId}>
            <Callout tone="error">{errorText(t, error)}</Callout>
          </div>
        )}
        <Button type="submit" variant="primary" size="lg" full disabled={!canSubmit}>
          {action.busy && <Spinner />}
          {t(action.busy ? "login.submitting" : radioStep ? "login.continue" : "login.submit")}
        </Button>
        {radioStep && (
          <Button variant="ghost" full onClick={otherUser}>
            {t("login.otherUser")}
          </Button>
        )}
      </form>
      {deviceName !== "" && (
        <p className="device-note">
          <TextWithName textKey="login.deviceNote" name={deviceName} className="device-note-name" />
        </p>
      )}
      {!radioStep && (
        <Button variant="ghost" size="sm" className="own-server" disabled={action.busy} onClick={ownServer}>
          {t("standalone.login.ownServer")}
        </Button>
      )}
    </FirstRunFrame>
  );
}
