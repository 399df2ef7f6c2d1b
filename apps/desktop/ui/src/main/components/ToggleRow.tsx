// A setting that is on or off: its row, with the switch named after the row's label.
import type { ReactNode } from "react";
import { Row, Toggle } from "../blocks";

export interface ToggleRowProps {
  label: string;
  hint?: ReactNode;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
}

export function ToggleRow({ label, hint, checked, onChange, disabled }: ToggleRowProps) {
  return (
    <Row label={label} hint={hint}>
      <Toggle label={label} checked={checked} onChange={onChange} disabled={disabled} />
    </Row>
  );
}
