import type { AppInfo, Snapshot } from "../bridge";
import type { ThemePref } from "./theme";

// Screens still to be built; each is named so the frame's choice can be seen and tested.
function StandIn({ name }: { name: string }) {
  return <div data-standin={name} />;
}

export interface SettingsScreenProps {
  snapshot: Snapshot | null;
  info: AppInfo | null;
  themePref: ThemePref;
  setThemePref: (pref: ThemePref) => void;
  onOpenServers?: () => void;
}

export function SettingsScreen(_props: SettingsScreenProps) {
  return <StandIn name="SettingsScreen" />;
}

export function UsageConsentScreen(_props: { onDone: (consent: boolean) => void }) {
  return <StandIn name="UsageConsentScreen" />;
}

export function ModeChoiceScreen() {
  return <StandIn name="ModeChoiceScreen" />;
}

export function LoginScreen(_props: { deviceName: string }) {
  return <StandIn name="LoginScreen" />;
}
