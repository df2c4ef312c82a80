import { useState, type ChangeEvent, type FormEvent } from "react";
import {
  commandApi,
  useAction,
  type CommandError,
  type ConnectionTest,
  type ServerKind,
  type ServerProfile,
} from "../../bridge";
import { Button, Callout, Card, ConfirmDialog, Icon, Spinner, TextField } from "../../blocks";
import { errorText, useI18n } from "../../i18n";
import {
  defaultProfile,
  normalizeProfileForm,
  parseStreamAddress,
  profileBitrates,
  profileFieldErrors,
  profileKinds,
  profileListenUrl,
  refusedFields,
  type ProfileField,
  type ProfileFieldErrors,
} from "../../standalone";
import { ConnectionTestResult } from "./ConnectionTestResult";
import { FormField, SwitchField } from "./FormField";

export interface ProfileEditorProps {
  profile: ServerProfile | null;
  // Given the saved profile after a save; nothing after a delete or Cancel.
  onDone: (saved?: ServerProfile) => void;
  // Given the deleted profile's id, before onDone.
  onDeleted?: (id: string) => void;
}

const kindHints = {
  icecast: "standalone.kind.icecastHint",
  shoutcast1: "standalone.kind.shoutcast1Hint",
  shoutcast2: "standalone.kind.shoutcast2Hint",
} as const;

/** The value of the first `limit` digits of a typed text, or null when none are left. */
export function digitsValue(text: string, limit: number): number | null {
  const digits = text.replace(/\D/g, "").slice(0, limit);
  return digits === "" ? null : Number(digits);
}

const textInput = { autoCapitalize: "off", autoCorrect: "off", spellCheck: false } as const;

// A paste or a drop puts a whole address into the box at once; typed text arrives key by key.
function insertedWhole(event: ChangeEvent<HTMLInputElement>): boolean {
  const native = event.nativeEvent as Partial<InputEvent>;
  return native.inputType === "insertFromPaste" || native.inputType === "insertFromDrop";
}

export function ProfileEditor({ profile, onDone, onDeleted }: ProfileEditorProps) {
  const { t } = useI18n();
  const isNew = profile === null;
  const [form, setForm] = useState<ServerProfile>(() => profile ?? defaultProfile());
  // Lives only here: never prefilled, never stored by the page.
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [errors, setErrors] = useState<ProfileFieldErrors>({});
  const [test, setTest] = useState<ConnectionTest | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  // The error callout tells what failed; a field the engine named shows why, under it.
  const showRefusedFields = (error: CommandError | null) => {
    const found = error === null ? {} : refusedFields(error);
    if (Object.keys(found).length > 0) setErrors((old) => ({ ...old, ...found }));
  };
  const save = useAction((p: ServerProfile, pw: string | null) => commandApi.saveProfile(p, pw), showRefusedFields);
  const remove = useAction((id: string) => commandApi.deleteProfile(id));
  const tester = useAction(
    (p: ServerProfile, pw: string | null) => commandApi.testConnection(p, pw),
    showRefusedFields,
  );

  const change = (changes: Partial<ServerProfile>, field?: ProfileField) => {
    setForm((old) => ({ ...old, ...changes }));
    setTest(null);
    if (field !== undefined && errors[field] !== undefined) {
      setErrors(({ [field]: _gone, ...rest }) => rest);
    }
  };

  // A stream address fills the address fields at once: the old errors and test answer were
  // about other values.
  const takeStreamAddress = (text: string): boolean => {
    const parsed = text.includes("://") ? parseStreamAddress(text, form) : null;
    if (parsed === null) return false;
    setForm(parsed);
    setTest(null);
    setErrors({});
    return true;
  };
  // Typed text is read only when the box is left: every start of an address already parses
  // ("http://1" is host 0.0.0.1), and reading it at each key would feed that back into the box.
  const changeHost = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.target.value;
    if (insertedWhole(event) && takeStreamAddress(text)) return;
    change({ host: text }, "host");
  };
  const leaveHost = () => {
    if (takeStreamAddress(form.host)) return;
    // A name with its port is split here, and only here: Enter in the box refuses it.
    const parsed = parseStreamAddress(form.host, form);
    if (parsed !== null) setForm(parsed);
  };
  const leaveMount = () => {
    const mount = form.mount.trim();
    if (mount !== "" && !mount.startsWith("/")) setForm((old) => ({ ...old, mount: `/${mount}` }));
  };

  // Tidies and checks the form; the tidied values replace the typed ones either way.
  const prepare = (): ServerProfile | null => {
    const tidy = normalizeProfileForm(form);
    const found = profileFieldErrors(tidy);
    setForm(tidy);
    setErrors(found);
    return Object.keys(found).length === 0 ? tidy : null;
  };
  const sentPassword = () => (password === "" ? null : password);

  const busySaveOrTest = save.busy || tester.busy;
  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busySaveOrTest) return;
    const ready = prepare();
    if (ready === null) return;
    const result = await save.run(ready, sentPassword());
    if (result.ok) onDone(result.value);
  };
  const runTest = async () => {
    const ready = prepare();
    if (ready === null) return;
    setTest(null);
    const result = await tester.run(ready, sentPassword());
    if (result.ok) setTest(result.value);
  };
  const runDelete = async () => {
    const result = await remove.run(form.id);
    setConfirmDelete(false);
    if (!result.ok) return;
    onDeleted?.(form.id);
    onDone();
  };

  const fieldError = (field: ProfileField) => {
    const key = errors[field];
    return key === undefined ? null : t(key);
  };
  const derivedUrl = profileListenUrl({ ...form, listenUrl: null });
  const failure = save.error ?? remove.error ?? tester.error;

  return (
    <Card title={isNew ? t("standalone.editor.newTitle") : t("standalone.editor.editTitle")} icon="server">
      <form className="profile-form" onSubmit={(event) => void submit(event)} noValidate>
        <FormField label={t("standalone.editor.kind")} hint={t(kindHints[form.kind])}>
          <select
            className="select"
            value={form.kind}
            onChange={(event) => change({ kind: event.target.value as ServerKind })}
          >
            {profileKinds.map((kind) => (
              <option key={kind} value={kind}>
                {t(`standalone.kind.${kind}`)}
              </option>
            ))}
          </select>
        </FormField>

        <div className="form-line wide-narrow">
          <FormField
            label={t("standalone.editor.host")}
            hint={t("standalone.editor.hostHint")}
            error={fieldError("host")}
          >
            <TextField
              value={form.host}
              placeholder={t("standalone.editor.hostPlaceholder")}
              {...textInput}
              onChange={changeHost}
              onBlur={leaveHost}
            />
          </FormField>
          <FormField label={t("standalone.editor.port")} error={fieldError("port")}>
            <TextField
              value={form.port > 0 ? String(form.port) : ""}
              inputMode="numeric"
              onChange={(event) => change({ port: digitsValue(event.target.value, 5) ?? 0 }, "port")}
            />
          </FormField>
        </div>

        <SwitchField
          label={t("standalone.editor.tls")}
          checked={form.tls}
          hint={form.tls ? t("standalone.editor.tlsOn") : t("standalone.editor.tlsOff")}
          onChange={(tls) => change({ tls })}
        />

        {form.kind === "icecast" && (
          <div className="form-line halves">
            <FormField
              label={t("standalone.editor.mount")}
              hint={t("standalone.editor.mountHint")}
              error={fieldError("mount")}
            >
              <TextField
                className="mono"
                value={form.mount}
                placeholder="/live"
                {...textInput}
                onChange={(event) => change({ mount: event.target.value }, "mount")}
                onBlur={leaveMount}
              />
            </FormField>
            <FormField
              label={t("standalone.editor.username")}
              hint={t("standalone.editor.usernameHint")}
              error={fieldError("username")}
            >
              <TextField
                className="mono"
                value={form.username}
                {...textInput}
                onChange={(event) => change({ username: event.target.value }, "username")}
              />
            </FormField>
          </div>
        )}

        {form.kind === "shoutcast2" && (
          <FormField
            label={t("standalone.editor.streamId")}
            hint={t("standalone.editor.streamIdHint")}
            className="narrow"
          >
            <TextField
              value={String(form.streamId ?? 1)}
              inputMode="numeric"
              onChange={(event) => change({ streamId: digitsValue(event.target.value, 9) || null })}
            />
          </FormField>
        )}

        <FormField
          label={t("standalone.editor.password")}
          hint={t("standalone.editor.passwordHint")}
          error={fieldError("password")}
        >
          <PasswordBox
            value={password}
            shown={showPassword}
            placeholder={isNew ? undefined : t("standalone.editor.passwordKeep")}
            toggleLabel={showPassword ? t("login.hidePassword") : t("login.showPassword")}
            onToggle={() => setShowPassword((shown) => !shown)}
            onChange={(text) => {
              setPassword(text);
              setTest(null);
              if (errors.password !== undefined) setErrors(({ password: _gone, ...rest }) => rest);
            }}
          />
        </FormField>

        <div className="form-line halves">
          <FormField label={t("standalone.editor.bitrate")}>
            <select
              className="select"
              value={form.bitrate}
              onChange={(event) => change({ bitrate: Number(event.target.value) })}
            >
              {profileBitrates.map((rate) => (
                <option key={rate} value={rate}>
                  {rate} kbps
                </option>
              ))}
            </select>
          </FormField>
          <FormField label={t("standalone.editor.format")} hint={t("standalone.editor.formatHint")}>
            <TextField value="MP3" readOnly />
          </FormField>
        </div>

        <FormField label={t("standalone.editor.name")}>
          <TextField
            value={form.name}
            placeholder={t("standalone.editor.namePlaceholder")}
            onChange={(event) => change({ name: event.target.value })}
          />
        </FormField>

        <fieldset className="station-group">
          <legend>{t("standalone.editor.station")}</legend>
          <FormField label={t("standalone.editor.stationName")}>
            <TextField value={form.stationName} onChange={(event) => change({ stationName: event.target.value })} />
          </FormField>
          <FormField label={t("standalone.editor.description")}>
            <TextField value={form.description} onChange={(event) => change({ description: event.target.value })} />
          </FormField>
          <div className="form-line halves">
            <FormField label={t("standalone.editor.genre")}>
              <TextField value={form.genre} onChange={(event) => change({ genre: event.target.value })} />
            </FormField>
            <FormField label={t("standalone.editor.url")}>
              <TextField
                value={form.url}
                inputMode="url"
                spellCheck={false}
                placeholder="https://"
                onChange={(event) => change({ url: event.target.value })}
              />
            </FormField>
          </div>
          <SwitchField
            label={t("standalone.editor.public")}
            checked={form.public}
            hint={t("standalone.editor.publicHint")}
            onChange={(on) => change({ public: on })}
          />
          <FormField
            label={t("standalone.editor.listenUrl")}
            hint={derivedUrl ? t("standalone.editor.listenUrlHint", { url: derivedUrl }) : undefined}
            error={fieldError("listenUrl")}
          >
            <TextField
              className="mono small"
              value={form.listenUrl ?? ""}
              placeholder={derivedUrl ?? "https://"}
              {...textInput}
              onChange={(event) =>
                change({ listenUrl: event.target.value === "" ? null : event.target.value }, "listenUrl")
              }
            />
          </FormField>
        </fieldset>

        <SwitchField
          label={t("standalone.editor.enabled")}
          checked={form.enabled}
          hint={t("standalone.profiles.liveHint")}
          onChange={(enabled) => change({ enabled })}
        />

        {test && <ConnectionTestResult test={test} />}
        {failure && <Callout tone="error">{errorText(t, failure)}</Callout>}

        <div className="editor-buttons">
          <Button type="submit" variant="primary" disabled={busySaveOrTest}>
            {save.busy && <Spinner />}
            {save.busy ? t("standalone.editor.saving") : t("standalone.editor.save")}
          </Button>
          <Button disabled={busySaveOrTest} aria-describedby="profile-test-note" onClick={() => void runTest()}>
            {tester.busy && <Spinner />}
            {tester.busy ? t("standalone.editor.testing") : t("standalone.editor.test")}
          </Button>
          <Button variant="ghost" disabled={save.busy} onClick={() => onDone()}>
            {t("common.cancel")}
          </Button>
          {!isNew && form.id !== "" && (
            <Button
              variant="ghost"
              className="delete-button"
              disabled={remove.busy}
              onClick={() => setConfirmDelete(true)}
            >
              {t("standalone.editor.delete")}
            </Button>
          )}
        </div>
        <p className="test-note" id="profile-test-note">
          {t("standalone.test.note")}
        </p>
      </form>
      <ConfirmDialog
        open={confirmDelete}
        danger
        busy={remove.busy}
        title={t("standalone.editor.deleteConfirmTitle", { name: form.name || form.host })}
        body={t("standalone.editor.deleteConfirmBody")}
        confirmLabel={t("standalone.editor.delete")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void runDelete()}
        onCancel={() => setConfirmDelete(false)}
      />
    </Card>
  );
}

interface PasswordBoxProps {
  id?: string;
  value: string;
  shown: boolean;
  placeholder?: string;
  toggleLabel: string;
  className?: string;
  "aria-invalid"?: boolean;
  "aria-describedby"?: string;
  onToggle: () => void;
  onChange: (text: string) => void;
}

function PasswordBox({
  id,
  value,
  shown,
  placeholder,
  toggleLabel,
  className,
  onToggle,
  onChange,
  ...rest
}: PasswordBoxProps) {
  return (
    <div className="password-box">
      <TextField
        id={id}
        className={className}
        type={shown ? "text" : "password"}
        autoComplete="new-password"
        value={value}
        placeholder={placeholder}
        {...textInput}
        aria-invalid={rest["aria-invalid"]}
        aria-describedby={rest["aria-describedby"]}
        onChange={(event) => onChange(event.target.value)}
      />
      <button
        type="button"
        className="password-toggle"
        aria-label={toggleLabel}
        aria-pressed={shown}
        onClick={onToggle}
      >
        <Icon name={shown ? "eyeOff" : "eye"} />
      </button>
    </div>
  );
}
