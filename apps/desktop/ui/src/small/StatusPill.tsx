// The status-pill page: follows the dictation worker and shows the mascot, a phrase, the level
// meter, the working dots or a tick. Showing and hiding its window is the shell's business.
import { useState } from "react";
import { EVENTS, useEvent } from "../runtime/events";
import { BAR_WEIGHTS, barHeight, INITIAL_PILL, pillView, reducePill } from "./pill";
import { Rabbit } from "./Rabbit";

export function StatusPill() {
  const [state, setState] = useState(INITIAL_PILL);
  useEvent(EVENTS.core, (event) => setState((s) => reducePill(s, event)));

  const view = pillView(state);
  if (!view) return null;
  return (
    // The dots show exactly in the "working" pose, whose class the pill then carries.
    <div className={`pill ${view.pose}`} role="status" aria-live="polite">
      <Rabbit pose={view.pose} />
      {view.meter && (
        <div className="bars">
          {BAR_WEIGHTS.map((weight, i) => (
            <span key={i} style={{ height: barHeight(view.level, weight) }} />
          ))}
        </div>
      )}
      {view.dots && (
        <div className="dots">
          <span />
          <span />
          <span />
        </div>
      )}
      {/* Keyed by its text so that each new phrase enters again. */}
      <span key={view.text} className="text">
        {view.text}
      </span>
      {view.pose === "done" && (
        <svg className="tick" viewBox="0 0 16 16" width={16} height={16} aria-hidden="true">
          <path d="M3 8.5l3.2 3.2L13 4.8" />
        </svg>
      )}
    </div>
  );
}
