// A delete that asks first: "Delete" turns into "Yes, delete" and "Keep". The caller holds the
// question's state, since what a refused delete does to the question is the caller's to decide.
import { Button } from "../blocks";

export interface ConfirmDeleteProps {
  /** The question is showing. */
  confirming: boolean;
  onConfirming(confirming: boolean): void;
  onDelete(): void;
}

export function ConfirmDelete({ confirming, onConfirming, onDelete }: ConfirmDeleteProps) {
  if (!confirming) {
    return (
      <Button variant="ghost" onClick={() => onConfirming(true)}>
        Delete
      </Button>
    );
  }
  return (
    <>
      <Button variant="danger" onClick={onDelete}>
        Yes, delete
      </Button>
      <Button variant="ghost" onClick={() => onConfirming(false)}>
        Keep
      </Button>
    </>
  );
}
