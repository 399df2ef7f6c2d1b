// How dictation is started and stopped, the extra shortcuts, and the window's own preferences.
import { useState } from "react";
import { useStore } from "zustand";
import type { Settings, Theme } from "../../runtime/types";
import { Button, Card, Notice, PageHeader, Row, Segmented, Select } from "../blocks";
import { HotkeyProblem } from "../components/HotkeyProblem";
import { OtherShortcuts } from "../components/OtherShortcuts";
import { PermissionNotice } from "../components/PermissionNotice";
import { saveOrError } from "../components/settingsSave";
import { ShortcutRecorder } from "../components/ShortcutRecorder";
import { SpeechModelNotice } from "../components/SpeechModelNotice";
import { ToggleRow } from "../components/ToggleRow";
import { chordText, isMac } from "../platform";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";
import { uiStore, type TextSize } from "../stores/ui";

// The default chord stays among them, so a choice can always be taken back.
const QUICK_PICKS = isMac
  ? ["Ctrl+Alt", "Ctrl+Alt+Space", "Alt+Space", "Ctrl+Shift+Space", "F5"]
  : ["Ctrl+Alt", "Ctrl+Win", "Ctrl+Alt+Space", "Ctrl+Shift+Space", "Alt+Space", "F9"];

const START_AT_LOGIN = isMac ? "Start when you log in" : "Start at login";

const MODES = [
  { value: "hold", label: "Hold to talk" },
  { value: "toggle", label: "Press to start and stop" },
] as const;

const TEXT_SIZES: readonly { value: TextSize; label: string }[] = [
  { value: "compact", label: "Compact" },
  { value: "standard", label: "Standard" },
  { value: "large", label: "Large" },
];

const THEMES: readonly { value: Theme; label: string }[] = [
  { value: "system", label: "Auto" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

/** The cards whose changes the page saves itself; a refusal shows under the card that made it. */
type Place = "shortcut" | "window";

export default function GeneralPage() {
  const settings = useStore(settingsStore, (s) => s.settings);
  const error = useStore(settingsStore, (s) => s.error);
  const textSize = useStore(uiStore, (s) => s.textSize);
  const linux = useLinux();
  // A refusal of a change made on another page shows under the first card.
  const [changedIn, setChangedIn] = useState<Place>("shortcut");
  if (!settings) return null;

  const update = (place: Place, patch: Partial<Settings>) => {
    setChangedIn(place);
    void settingsStore.getState().update(patch);
  };
  // Under the card whose control was used, so that the control stays under the pointer.
  const refusal = (place: Place) =>
    error &&
    changedIn === place && (
      <Notice error>
        {error}{" "}
        <Button variant="ghost" onClick={() => settingsStore.getState().clearError()}>
          Dismiss
        </Button>
      </Notice>
    );

  const picks = QUICK_PICKS.includes(settings.hotkey)
    ? QUICK_PICKS
    : [...QUICK_PICKS, settings.hotkey];

  return (
    <div className="page">
      <PageHeader title="General" subtitle="How you start and stop dictating." />
      <PermissionNotice />
      <SpeechModelNotice />
      <Card list>
        <Row label="Shortcut" hint="Hold it while you speak, release to write.">
          <ShortcutRecorder
            chord={settings.hotkey}
            mode="hold"
            onSave={(hotkey) => saveOrError({ hotkey })}
          />
        </Row>
        <Row label="Quick pick">
          <Select
            label="Shortcut"
            value={settings.hotkey}
            options={picks.map((chord) => ({ value: chord, label: chordText(chord, linux) }))}
            onChange={(hotkey) => update("shortcut", { hotkey })}
          />
        </Row>
        <Row
          label="Mode"
          hint="Hold the shortcut while you speak, or press once to start and again to stop."
        >
          <Segmented
            label="Mode"
            value={settings.hotkey_mode}
            options={MODES}
            onChange={(hotkey_mode) => update("shortcut", { hotkey_mode })}
          />
        </Row>
      </Card>
      {refusal("shortcut")}
      <HotkeyProblem />
      <OtherShortcuts />
      <Card list>
        <ToggleRow
          label={START_AT_LOGIN}
          hint="Nolvane waits quietly in the tray."
          checked={settings.start_with_windows}
          onChange={(start_with_windows) => update("window", { start_with_windows })}
        />
        <ToggleRow
          label="Show status pill"
          hint="A small bubble at the bottom of the screen while you dictate."
          checked={settings.show_overlay}
          onChange={(show_overlay) => update("window", { show_overlay })}
        />
        <Row label="Text size" hint="Makes the whole window a little smaller or bigger.">
          <Segmented
            label="Text size"
            value={textSize}
            options={TEXT_SIZES}
            onChange={(size) => uiStore.getState().setTextSize(size)}
          />
        </Row>
        <Row label="Appearance">
          <Segmented
            label="Appearance"
            value={settings.theme}
            options={THEMES}
            onChange={(theme) => update("window", { theme })}
          />
        </Row>
      </Card>
      {refusal("window")}
    </div>
  );
}
