// What keeps a running dictation shortcut from being the user's alone: another program holds its
// keys, so they reach that program too. Read again whenever the settings are replaced, since the
// backend judges every chord it is given.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api } from "../../runtime/client";
import { Notice } from "../blocks";
import { settingsStore } from "../stores/settings";

export function HotkeyProblem() {
  const settings = useStore(settingsStore, (s) => s.settings);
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
        <p>{problem}</p>
        <p>
          Dictation still starts with it, but the keys also reach that program. Pick a different
          shortcut.
        </p>
      </div>
    </Notice>
  );
}
