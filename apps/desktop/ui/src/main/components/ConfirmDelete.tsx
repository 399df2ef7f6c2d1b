// A delete that asks first: "Delete" stays where it is, unavailable while the question is open,
// and "Yes, delete" with "Keep" stand on a line of their own below it, so the confirmation is
// never under the pointer that asked (a double click deletes nothing). The caller holds the
// question's state, since what a refused delete does to the question is the caller's to decide.
import { useEffect, useRef } from "react";
import { Button, cls } from "../blocks";

export interface ConfirmDeleteProps {
  /** The question is showing. */
  confirming: boolean;
  onConfirming(confirming: boolean): void;
  onDelete(): void;
  /** The row's buttons sit at its end; the question's line lines up with them. */
  atEnd?: boolean;
}

export function ConfirmDelete({ confirming, onConfirming, onDelete, atEnd }: ConfirmDeleteProps) {
  const asking = useRef<HTMLButtonElement>(null);
  const asked = useRef(false);
  // The keys go back to "Delete" when the question closes with them inside it.
  useEffect(() => {
    if (!confirming && asked.current && document.activeElement === document.body) {
      asking.current?.focus();
    }
    asked.current = confirming;
  }, [confirming]);

  return (
    <>
      <Button ref={asking} variant="ghost" disabled={confirming} onClick={() => onConfirming(true)}>
        Delete
      </Button>
      {confirming && (
        <div className={cls("confirm-line", atEnd && "at-end")}>
          <Button variant="danger" onClick={onDelete}>
            Yes, delete
          </Button>
          {/* The keys land on the answer that keeps. */}
          <Button variant="ghost" autoFocus onClick={() => onConfirming(false)}>
            Keep
          </Button>
        </div>
      )}
    </>
  );
}
