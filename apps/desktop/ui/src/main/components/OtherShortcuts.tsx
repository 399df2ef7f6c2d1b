// The three extra global shortcuts, and what kept any of them from working.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api } from "../../runtime/client";
import type { Shortcuts } from "../../runtime/types";
import { Card, Notice, Row } from "../blocks";
import { settingsStore } from "../stores/settings";
import { saveOrError } from "./settingsSave";
import { ShortcutRecorder } from "./ShortcutRecorder";

const FIELDS: readonly { field: keyof Shortcuts; label: string; hint: string }[] = [
  {
    field: "meeting",
    label: "Start or stop a meeting",
    hint: "Works in any app, even when this window is closed.",
  },
  { field: "note", label: "New note", hint: "Opens Nolvane with a blank note." },
  { field: "snippet", label: "New snippet", hint: "Opens the snippet form, ready to type." },
];

function withField(field: keyof Shortcuts, chord: string): { shortcuts: Shortcuts } | null {
  const current = settingsStore.getState().settings?.shortcuts;
  return current ? { shortcuts: { ...current, [field]: chord } } : null;
}

export function OtherShortcuts() {
  const shortcuts = useStore(settingsStore, (s) => s.settings?.shortcuts);
  const [problems, setProblems] = useState<string[]>([]);

  // The backend registers the shortcuts anew whenever they are replaced; read what went wrong.
  useEffect(() => {
    let live = true;
    api.shortcutProblems().then(
      (list) => live && setProblems(list),
      () => live && setProblems([]),
    );
    return () => {
      live = false;
    };
  }, [shortcuts]);

  if (!shortcuts) return null;
  return (
    <>
      <Card list title="Other shortcuts">
        {FIELDS.map(({ field, label, hint }) => (
          <Row key={field} label={label} hint={hint}>
            <ShortcutRecorder
              chord={shortcuts[field]}
              mode="combo"
              onSave={async (chord) => {
                const patch = withField(field, chord);
                return patch ? saveOrError(patch) : null;
              }}
              onOff={async () => {
                const patch = withField(field, "");
                return patch ? saveOrError(patch) : null;
              }}
            />
          </Row>
        ))}
      </Card>
      {problems.map((problem, i) => (
        <Notice key={i} error>
          {problem}
        </Notice>
      ))}
    </>
  );
}
