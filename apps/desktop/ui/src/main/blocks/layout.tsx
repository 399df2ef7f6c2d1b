// Blocks that arrange a page.
import type { ReactNode } from "react";
import { cls } from "./cls";
import { Button } from "./controls";

export function PageHeader({ title, subtitle }: { title: string; subtitle?: ReactNode }) {
  return (
    <header className="page-header">
      <h1>{title}</h1>
      {subtitle && <p>{subtitle}</p>}
    </header>
  );
}

export interface CardProps {
  title?: ReactNode;
  soft?: boolean;
  list?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Card({ title, soft, list, className, children }: CardProps) {
  return (
    <section className={cls("card", soft && "soft", list && "list", className)}>
      {title && <h3>{title}</h3>}
      {children}
    </section>
  );
}

/** One setting: its label (and hint) on the left, its control on the right. */
export function Row({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="row">
      <div className="label">
        <span>{label}</span>
        {hint && <span className="hint">{hint}</span>}
      </div>
      {children}
    </div>
  );
}

export function Notice({ error, children }: { error?: boolean; children: ReactNode }) {
  return (
    <div className={cls("notice", error && "error")} role={error ? "alert" : "status"}>
      {children}
    </div>
  );
}

/**
 * Where the outcome of an action shows: under the controls that asked for it, in a place that
 * holds a line whether or not anything is shown. A short outcome appearing moves nothing, and a
 * longer one only what is below it, never the control that was used nor a field above.
 */
export function Outcome({ children }: { children?: ReactNode }) {
  return <div className="outcome">{children}</div>;
}

/** One outcome's text: "status" for what went well, "alert" for what did not. */
export function OutcomeText({ error, children }: { error?: boolean; children: ReactNode }) {
  return (
    <div className={cls("outcome-text", error && "error")} role={error ? "alert" : "status"}>
      {children}
    </div>
  );
}

/**
 * What takes more room than a line: it opens under what asked for it, over what follows, so that
 * nothing moves; it stays until closed. It spans the box it is placed in, such as a `DropAnchor`
 * around what asked for it.
 */
export function Drop({ error, onClose, children }: { error?: boolean; onClose(): void; children: ReactNode }) {
  return (
    <div className={cls("drop", error && "error")} role={error ? "alert" : "status"}>
      {children}
      <Button variant="ghost" onClick={onClose}>
        Close
      </Button>
    </div>
  );
}

/** The controls a `Drop` opens under, with the drop. */
export function DropAnchor({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={cls("drop-anchor", className)}>{children}</div>;
}
