import type { ReactNode } from "react";
import { classNames } from "./classNames";

export type Tone = "success" | "warning" | "error" | "info" | "accent" | "neutral";

export interface BadgeProps {
  tone?: Tone;
  dot?: boolean;
  title?: string;
  className?: string;
  children: ReactNode;
}

export function Badge({ tone = "neutral", dot = true, title, className, children }: BadgeProps) {
  return (
    <span className={classNames("badge", `tone-${tone}`, className)} title={title}>
      {dot && <span className="badge-dot" aria-hidden="true" />}
      <span className="ellipsis">{children}</span>
    </span>
  );
}
