import { useCallback, useEffect, useId, useRef, useState } from "react";
import {
  commandApi,
  useAction,
  useAppInfo,
  type CommandError,
  type InputDeviceInfo,
  type InputState,
  type InputStatus,
} from "../../bridge";
import { Badge, Button, Card, classNames, Icon, Spinner, type Tone } from "../../blocks";
import { useI18n, type Translate } from "../../i18n";
import { inputChoices, inputDisplayName, inputKind, lostInputText } from "./inputIds";
import "./cards.css";

const stateTones: Record<InputState, Tone> = { ok: "success", lost: "error", opening: "info", none: "neutral" };

export interface InputCardProps {
  input: InputStatus;
  onError: (error: CommandError | null) => void;
}

// Fetches run side by side; each answer replaces the list as it arrives.
function useInputList(state: InputState) {
  const [list, setList] = useState<InputDeviceInfo[]>([]);
  const [inFlight, setInFlight] = useState(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const fetch = useCallback((refresh: boolean) => {
    setInFlight((count) => count + 1);
    commandApi
      .listInputDevices(refresh)
      .then(
        (answer) => mounted.current && setList(Array.isArray(answer) ? answer : []),
        () => mounted.current && setList([]),
      )
      .finally(() => mounted.current && setInFlight((count) => count - 1));
  }, []);
  // The engine keeps its list for a while: the one it read while the input was lost (the sound
  // server away, say) is still stale when the input works again.
  const lostSinceFresh = useRef(false);
  useEffect(() => {
    if (state === "lost") lostSinceFresh.current = true;
    const fresh = state !== "ok" || lostSinceFresh.current;
    if (state === "ok") lostSinceFresh.current = false;
    fetch(fresh);
  }, [state, fetch]);
  return { list, listing: inFlight > 0, refresh: () => fetch(true) };
}

function selectionHint(t: Translate, value: string): string | null {
  if (value === "") return null;
  const name = inputDisplayName(value);
  switch (inputKind(value)) {
    case "loopback":
      return t("capture.hint.loopback", { device: name });
    case "application":
      return t("capture.hint.application", { app: name });
    case "input":
      return null;
  }
}

export function InputCard({ input, onError }: InputCardProps) {
  const { t } = useI18n();
  const selectId = useId();
  const info = useAppInfo();
  const { list, listing, refresh } = useInputList(input.state);
  const [chosen, setChosen] = useState("");
  const change = useAction((device: string | null) => commandApi.setInputDevice(device), onError);
  const choices = inputChoices(t, list, input.device, info?.os ?? null);
  const value = change.busy ? chosen : choices.value;
  const lost = input.state === "lost";
  const lostText = lost ? lostInputText(t, input) : null;
  const hint = lost ? null : selectionHint(t, value);

  const choose = (next: string) => {
    setChosen(next);
    void change.run(next === "" ? null : next);
  };

  return (
    <Card
      title={t("input.title")}
      icon="microphone"
      className={classNames(lost && "card-lost")}
      aside={<Badge tone={stateTones[input.state] ?? "neutral"}>{t(`input.states.${input.state}`)}</Badge>}
    >
      <label className="field-label" htmlFor={selectId}>
        {t("input.device")}
      </label>
      <div className="field-row">
        <select
          id={selectId}
          className="select grow"
          value={value}
          disabled={change.busy}
          onChange={(event) => choose(event.target.value)}
        >
          <option value="">{t("input.systemDefault")}</option>
          {choices.groups.map((group) => (
            <optgroup key={group.kind} label={group.title}>
              {group.options.map((option) => (
                <option key={option.value} value={option.value} disabled={option.disabled}>
                  {option.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        <Button aria-label={t("input.refresh")} title={t("input.refresh")} disabled={listing} onClick={refresh}>
          {listing || change.busy ? <Spinner /> : <Icon name="refresh" />}
        </Button>
      </div>
      {list.length === 0 && !listing && <p className="input-note">{t("input.noDevices")}</p>}
      {hint && <p className="input-note">{hint}</p>}
      {lostText && <p className="input-note error-text">{lostText}</p>}
      {input.error && !lost && <p className="input-note tertiary selectable">{input.error}</p>}
    </Card>
  );
}
