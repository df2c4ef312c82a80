import type { ReactNode } from "react";
import { Logo } from "../../blocks";
import { classNames } from "../../blocks/classNames";
import "./firstrun.css";

export function FirstRunFrame({
  narrow = false,
  title,
  subtitle,
  children,
}: {
  narrow?: boolean;
  title: string;
  subtitle?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="firstrun">
      <div className={classNames("firstrun-column", narrow && "narrow")}>
        <Logo size={56} />
        <h2 className="firstrun-title">{title}</h2>
        {subtitle !== undefined && <p className="firstrun-subtitle">{subtitle}</p>}
        {children}
      </div>
    </div>
  );
}
