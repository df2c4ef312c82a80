import { useId, type ReactNode } from "react";
import { classNames } from "./classNames";
import { Icon, type IconName } from "./Icon";

export interface CardProps {
  title?: ReactNode;
  icon?: IconName;
  aside?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function Card({ title, icon, aside, className, children }: CardProps) {
  const titleId = useId();
  const titled = title !== undefined && title !== null;
  return (
    <section className={classNames("card", className)} aria-labelledby={titled ? titleId : undefined}>
      {titled && (
        <div className="card-header">
          <h2 className="card-title" id={titleId}>
            {icon && <Icon name={icon} />}
            <span className="ellipsis">{title}</span>
          </h2>
          {aside}
        </div>
      )}
      <div className={classNames("card-body", !titled && "no-title")}>{children}</div>
    </section>
  );
}
