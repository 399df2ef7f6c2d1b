// Blocks that only show something.
import type { ReactNode } from "react";
import logoDark from "../../assets/logo-dark.svg";
import logoLight from "../../assets/logo-light.svg";
import { chordText, isMac, keyLabel } from "../platform";
import { useLinux } from "../stores/platform";
import { cls } from "./cls";

/** A chord such as "Ctrl+Alt" as one key cap per key. */
export function KeyCaps({ chord }: { chord: string }) {
  const linux = useLinux();
  return (
    <span className="keys" role="group" aria-label={chordText(chord, linux)}>
      {chord.split("+").map((key, i) => (
        <kbd key={i} className="keycap">
          {keyLabel(key, isMac, linux)}
        </kbd>
      ))}
    </span>
  );
}

export function Badge({ ready, children }: { ready?: boolean; children: ReactNode }) {
  return <span className={cls("badge", ready && "ready")}>{children}</span>;
}

/** The percentage of a fraction, whole, within 0 to 100; a fraction that cannot be computed is 0. */
export function percentage(fraction: number): number {
  if (!Number.isFinite(fraction)) return 0;
  return Math.min(100, Math.max(0, Math.round(fraction * 100)));
}

export function ProgressBar({ fraction, label }: { fraction: number; label: string }) {
  const pct = percentage(fraction);
  return (
    <div
      className="progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
    >
      <div style={{ width: `${pct}%` }} />
    </div>
  );
}

/** Both variants of the logo; the stylesheet shows the one of the current theme. */
export function Logo({ width }: { width: number }) {
  return (
    <>
      <img className="logo-light" src={logoLight} alt="Nolvane" width={width} />
      <img className="logo-dark" src={logoDark} alt="" aria-hidden="true" width={width} />
    </>
  );
}

/**
 * A raw technical text (an error as the system gave it, a check's report) after the plain words
 * that explain it: folded under "Details", selectable to copy into a report.
 */
export function Details({ children }: { children: ReactNode }) {
  return (
    <details className="details">
      <summary>Details</summary>
      <div className="selectable raw">{children}</div>
    </details>
  );
}
