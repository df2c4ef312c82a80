import type { InputHTMLAttributes } from "react";
import { classNames } from "./classNames";

export type SwitchProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "role">;

export function Switch({ className, ...rest }: SwitchProps) {
  return <input type="checkbox" role="switch" className={classNames("switch", className)} {...rest} />;
}
