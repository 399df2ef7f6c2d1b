// What keeps a running dictation shortcut from being the user's alone: another program holds its
// keys, so they reach that program too. Read again whenever the settings are replaced, since the
// backend judges every chord it is given.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api } from "../../runtime/client";
import { KeyCaps, Notice } from "../blocks";
import { settingsStore } from "../stores/settings";

export function HotkeyProblem() {
  const settings = useStore(settingsStore, (s) => s.settings);
  const hotkey = settings?.hotkey ?? "";
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    // Only the answer to the newest read counts; an older one may arrive after it.
    let live = true;
    // A status that cannot be read shows nothing, as the permission notice does. A hotkey that
    // is not running is the permission notice's to explain.
    api.permissionStatus().then(
      (s) => live && setProblem(s.hotkey_ready ? s.hotkey_error : null),
      () => live && setProblem(null),
    );
    return () => {
      live = false;
    };
  }, [settings]);

  if (!problem) return null;
  return (
    <Notice error>
      <div className="stack">
        <strong>Another program also uses this shortcut</strong>
        <p>
          Another program on this computer has taken <KeyCaps chord={hotkey} /> for itself.
          Dictation still starts with these keys, but they also reach that program.
        </p>
        <p>
          Pick a different shortcut above, or free these keys in the other program&apos;s
          settings.
        </p>
        <p className="small muted">{problem}</p>
      </div>
    </Notice>
  );
}
