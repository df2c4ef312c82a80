import { cloneElement, useId, type ReactElement, type ReactNode } from "react";
import { Switch } from "../../blocks";

interface ControlProps {
  id?: string;
  "aria-invalid"?: boolean;
  "aria-describedby"?: string;
  className?: string;
}

export interface FormFieldProps {
  label: ReactNode;
  error?: string | null;
  hint?: ReactNode;
  className?: string;
  children: ReactElement<ControlProps>;
}

/** A label tied to its control, then the field's error in place of its hint. */
export function FormField({ label, error, hint, className, children }: FormFieldProps) {
  const id = useId();
  const noteId = useId();
  const hasNote = !!error || (hint !== undefined && hint !== null && hint !== "");
  const control = cloneElement(children, {
    id,
    "aria-invalid": error ? true : undefined,
    "aria-describedby": hasNote ? noteId : undefined,
    className: [children.props.className, error ? "invalid" : null].filter(Boolean).join(" ") || undefined,
  });
  return (
    <div className={["form-field", className].filter(Boolean).join(" ")}>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      {control}
      {error ? (
        <p className="field-error" id={noteId} role="alert">
          {error}
        </p>
      ) : (
        hasNote && (
          <p className="field-hint" id={noteId}>
            {hint}
          </p>
        )
      )}
    </div>
  );
}

export interface SwitchFieldProps {
  label: ReactNode;
  checked: boolean;
  hint?: ReactNode;
  onChange: (checked: boolean) => void;
}

export function SwitchField({ label, checked, hint, onChange }: SwitchFieldProps) {
  const hintId = useId();
  return (
    <div className="form-field">
      <label className="switch-line">
        <span>{label}</span>
        <Switch
          checked={checked}
          aria-describedby={hint ? hintId : undefined}
          onChange={(event) => onChange(event.target.checked)}
        />
      </label>
      {hint && (
        <p className="field-hint" id={hintId}>
          {hint}
        </p>
      )}
    </div>
  );
}
