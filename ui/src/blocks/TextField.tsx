import type { InputHTMLAttributes } from "react";
import { classNames } from "./classNames";

export function TextField({ className, type = "text", ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type={type} className={classNames("text-field", className)} {...rest} />;
}
