export { LoginScreen } from "./LoginScreen";
export { ModeChoiceScreen } from "./ModeChoiceScreen";
export { UsageConsentScreen } from "./UsageConsentScreen";
