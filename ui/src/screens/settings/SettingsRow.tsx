import type { ReactNode } from "react";
import { CopyButton } from "./CopyButton";

export function SettingsRow({
  label,
  htmlFor,
  children,
}: {
  label: ReactNode;
  htmlFor?: string;
  children?: ReactNode;
}) {
  return (
    <div className="settings-row">
      {htmlFor ? (
        <label className="settings-row-label" htmlFor={htmlFor}>
          {label}
        </label>
      ) : (
        <span className="settings-row-label">{label}</span>
      )}
      <div className="settings-row-value">{children}</div>
    </div>
  );
}

export function FolderRow({ label, path }: { label: string; path: string }) {
  return (
    <div className="folder-row">
      <SettingsRow label={label}>
        <CopyButton text={path} labels={["settings.copy", "settings.copied"]} />
      </SettingsRow>
      <p className="mono small selectable break-anywhere">{path}</p>
    </div>
  );
}
