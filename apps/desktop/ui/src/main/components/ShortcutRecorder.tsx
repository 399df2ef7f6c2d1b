// Shows one chord and captures a new one from the keyboard. While it captures, the backend pauses
// the global shortcuts and the dictation chord, so the keys pressed here trigger nothing else.
import { useEffect, useRef, useState } from "react";
import { api } from "../../runtime/client";
import { Badge, Button, Drop, KeyCaps } from "../blocks";
import { chordText } from "../platform";
import { useLinux } from "../stores/platform";
import { isModifier, keyName, orderKeys, typesText } from "./chord";

export type RecorderMode = "hold" | "combo";

export interface ShortcutRecorderProps {
  /** The chord text in force; "" when the shortcut is off. */
  chord: string;
  /** "hold": the largest set of keys held at one time; "combo": modifiers, then one key. */
  mode: RecorderMode;
  /** Saves a captured chord; resolves with the refusal to show, or null. */
  onSave(chord: string): Promise<string | null>;
  /** Turns the shortcut off, resolving as `onSave` does; without it the recorder offers no "Off". */
  onOff?(): Promise<string | null>;
}

const UNUSABLE_KEY = "That key cannot be used. Try a letter, a number, Space or an F key.";

/** The texts that name modifier keys, in the platform's names. */
function texts(linux: boolean) {
  const win = chordText("Win", linux);
  return {
    needsModifier: `Hold Ctrl, Alt or ${win} first, then press the key.`,
    typesText: (keys: string[]) =>
      `${chordText(keys.join("+"), linux)} ${keys.includes("Shift") ? "" : "on its own "}types text, ` +
      `so it would start a dictation each time you type it: hold Ctrl, Alt or ${win} with it, or ` +
      `use an F key alone.`,
  };
}

// The keys go to one capture only: starting another recorder ends the running one first.
let running: { cancel(): void } | null = null;

// Pauses and restores reach the backend one at a time, in the order they were made: the backend
// runs commands side by side, and a restore that overtook its pause would leave every shortcut
// paused. Settles once the last of them has been answered, whatever the answer.
let pausing: Promise<unknown> = Promise.resolve();

function pauseShortcuts(active: boolean) {
  // The capture works the same when the backend cannot pause or restore them.
  pausing = pausing.then(() => api.shortcutCapture(active)).catch(() => {});
}

export function ShortcutRecorder({ chord, mode, onSave, onOff }: ShortcutRecorderProps) {
  const [capturing, setCapturing] = useState(false);
  const [shown, setShown] = useState<string[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const latestSave = useRef(onSave);
  latestSave.current = onSave;
  const linux = useLinux();
  const latestTexts = useRef(texts(linux));
  latestTexts.current = texts(linux);
  const stop = useRef<(() => void) | null>(null);
  // Counts captures and turnings off, so that a refusal arriving after a new one began is not
  // shown in it.
  const generation = useRef(0);

  // A refusal shows under the recorder, as a refused chord's does.
  const turnOff = (off: () => Promise<string | null>) => {
    const captureId = ++generation.current;
    setMessage(null);
    void off().then((refusal) => {
      if (generation.current === captureId) setMessage(refusal);
    });
  };

  // Leaving the page ends a capture like any other way out.
  useEffect(() => () => stop.current?.(), []);

  function start() {
    running?.cancel();
    const captureId = ++generation.current;
    setMessage(null);
    setShown([]);
    setCapturing(true);
    pauseShortcuts(true);

    const held = new Set<string>();
    let best: string[] = [];

    const end = () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", end);
      stop.current = null;
      if (running === session) running = null;
      setCapturing(false);
      setShown([]);
      pauseShortcuts(false);
    };
    const session = { cancel: end };

    // Saved once the shortcuts are back in force: the backend then puts the new chord in force
    // itself, and the pages read again what it made of it (keys another program holds).
    const save = (keys: string[]) => {
      end();
      void pausing
        .then(() => latestSave.current(keys.join("+")))
        .then((refusal) => {
          if (generation.current === captureId) setMessage(refusal);
        });
    };

    function onKeyDown(e: KeyboardEvent) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat) return;
      if (e.code === "Escape") return end();
      const name = keyName(e.code);
      if (name === null) return setMessage(UNUSABLE_KEY);
      setMessage(null);
      held.add(name);
      const ordered = orderKeys(held);
      if (ordered.length >= best.length) best = ordered;
      if (mode === "combo" && !isModifier(name)) {
        if (ordered.some(isModifier)) return save(ordered);
        held.delete(name);
        setMessage(latestTexts.current.needsModifier);
      }
      setShown(orderKeys(held));
    }

    function onKeyUp(e: KeyboardEvent) {
      e.preventDefault();
      e.stopImmediatePropagation();
      const name = keyName(e.code);
      if (name === null) return;
      held.delete(name);
      setShown(orderKeys(held));
      if (mode !== "hold" || held.size > 0 || best.length === 0) return;
      // A key that types is refused here and the capture goes on, as for a missing modifier.
      if (typesText(best)) {
        setMessage(latestTexts.current.typesText(best));
        best = [];
        return;
      }
      save(best);
    }

    // Capture phase on the window: the keys reach nothing else on the page.
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", end);
    stop.current = end;
    running = session;
  }

  return (
    <div className="recorder">
      <div className="recorder-line">
        {capturing ? (
          <>
            <div className="recorder-listening" role="status">
              {shown.length > 0 ? (
                <KeyCaps chord={shown.join("+")} />
              ) : mode === "hold" ? (
                "Press and hold the keys…"
              ) : (
                "Press the keys…"
              )}
            </div>
            <Button variant="ghost" onClick={() => stop.current?.()}>
              Cancel
            </Button>
          </>
        ) : (
          <>
            {chord === "" ? <Badge>Off</Badge> : <KeyCaps chord={chord} />}
            <Button variant="secondary" onClick={start}>
              Change
            </Button>
            {onOff && chord !== "" && (
              <Button variant="ghost" onClick={() => turnOff(onOff)}>
                Off
              </Button>
            )}
          </>
        )}
      </div>
      {/* Over the rows under it, which stay where they are; a refusal stays until closed. */}
      {message && (
        <Drop error onClose={() => setMessage(null)}>
          <p className="recorder-message">{message}</p>
        </Drop>
      )}
    </div>
  );
}
