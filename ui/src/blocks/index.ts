import "@fontsource-variable/inter";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "./tokens.css";
import "./base.css";
import "./blocks.css";

export { Badge, type Tone } from "./Badge";
export { Button, type ButtonProps } from "./Button";
export { Callout, type CalloutTone } from "./Callout";
export { Card } from "./Card";
export { classNames } from "./classNames";
export { ConfirmDialog } from "./ConfirmDialog";
export { Icon, type IconName } from "./Icon";
export { Logo } from "./Logo";
export { Spinner } from "./Spinner";
export { Switch } from "./Switch";
export { TextField } from "./TextField";
