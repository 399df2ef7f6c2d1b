// The controls every page is made of: they show a value and report the user's choice.
import type { ButtonHTMLAttributes, KeyboardEvent, Ref } from "react";
import { cls } from "./cls";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "secondary" | "ghost" | "danger";
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ variant, className, ...rest }: ButtonProps) {
  return <button type="button" className={cls("btn", variant, className)} {...rest} />;
}

/**
 * A control's text that changes with what it is doing: as wide as the widest of its forms, so
 * that what stands beside it stays where it is.
 */
export function SteadyText({ shown, forms }: { shown: string; forms: readonly string[] }) {
  return (
    <span className="steady-text">
      <span>{shown}</span>
      {forms
        .filter((form) => form !== shown)
        .map((form) => (
          <span key={form} className="unshown" aria-hidden="true">
            {form}
          </span>
        ))}
    </span>
  );
}

export interface ToggleProps {
  checked: boolean;
  onChange(checked: boolean): void;
  /** The row's label, for assistive technology. */
  label: string;
  disabled?: boolean;
}

export function Toggle({ checked, onChange, label, disabled }: ToggleProps) {
  return (
    <span className="toggle">
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="track" />
      <span className="thumb" />
    </span>
  );
}

export interface Option<T extends string> {
  value: T;
  label: string;
}

export interface SelectProps<T extends string> {
  value: T;
  options: readonly Option<T>[];
  onChange(value: T): void;
  label: string;
  disabled?: boolean;
}

export function Select<T extends string>({ value, options, onChange, label, disabled }: SelectProps<T>) {
  return (
    <select
      className="field"
      style={{ width: 220 }}
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value as T)}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export interface SegmentedProps<T extends string> {
  value: T;
  options: readonly Option<T>[];
  onChange(value: T): void;
  label: string;
}

export function Segmented<T extends string>({ value, options, onChange, label }: SegmentedProps<T>) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export interface TextFieldProps {
  value: string;
  onChange(value: string): void;
  label: string;
  placeholder?: string;
  type?: "text" | "password" | "search" | "url";
  /** Runs on Enter. */
  onEnter?(): void;
  disabled?: boolean;
  className?: string;
}

export function TextField({
  value,
  onChange,
  label,
  placeholder,
  type = "text",
  onEnter,
  disabled,
  className,
}: TextFieldProps) {
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && onEnter) {
      e.preventDefault();
      onEnter();
    }
  };
  return (
    <input
      className={cls("field", className)}
      type={type}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      disabled={disabled}
      autoComplete="off"
      autoCorrect="off"
      autoCapitalize="off"
      spellCheck={false}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}
