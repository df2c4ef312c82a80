import type { ReactNode } from "react";
import { classNames } from "./classNames";
import { Icon } from "./Icon";

export type CalloutTone = "success" | "warning" | "info" | "error";

export interface CalloutProps {
  tone: CalloutTone;
  title?: ReactNode;
  actions?: ReactNode;
  // Announced as a status when it changes; the error tone is always an alert.
  live?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Callout({ tone, title, actions, live = false, className, children }: CalloutProps) {
  const role = tone === "error" ? "alert" : live ? "status" : undefined;
  return (
    <div className={classNames("callout", `tone-${tone}`, className)} role={role}>
      <Icon name={tone === "info" || tone === "success" ? "info" : "warning"} />
      <div className="callout-content">
        {title !== undefined && <p className="callout-title">{title}</p>}
        {children}
        {actions !== undefined && <div className="callout-actions">{actions}</div>}
      </div>
    </div>
  );
}
