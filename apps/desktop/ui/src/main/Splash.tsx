import { useStore } from "zustand";
import { Button, Logo } from "./blocks";
import { settingsStore } from "./stores/settings";

/** Shown until the settings have loaded; a failed load offers another try. */
export function Splash() {
  const error = useStore(settingsStore, (s) => s.error);
  return (
    <div className="splash" role="status" aria-live="polite">
      <Logo width={170} />
      {error ? (
        <>
          <p>{error}</p>
          <Button onClick={() => void settingsStore.getState().load()}>Try again</Button>
        </>
      ) : (
        <p>Starting…</p>
      )}
    </div>
  );
}
