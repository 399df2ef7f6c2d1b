// A page of the website that did not open: in plain words, with its address to copy into a
// browser by hand, and the reason after them.
import type { WebFailure } from "../hooks/useOpenWeb";

export function WebFailureText({ failure }: { failure: WebFailure }) {
  if (!failure.address) return <>{failure.error}</>;
  return (
    <div className="stack">
      <strong>No browser could open the page</strong>
      <p>To read it, copy its address into a browser:</p>
      <p className="selectable">{failure.address}</p>
      <p className="small muted">{failure.error}</p>
    </div>
  );
}
