// The microphone, the language, the speed options and the clean-up of dictated text.
import { useStore } from "zustand";
import { api } from "../../runtime/client";
import type { CleanupOptions } from "../../runtime/types";
import { Card, PageHeader, Row, Select } from "../blocks";
import { LanguageModelNotice } from "../components/LanguageModelNotice";
import {
  DevicesProblem,
  MicrophoneHint,
  MicrophoneSelect,
  useInputDevices,
} from "../components/Microphone";
import { ToggleRow } from "../components/ToggleRow";
import { useListOnce } from "../hooks/useListOnce";
import { settingsStore } from "../stores/settings";

/** Stands for automatic detection, which the settings keep as no language. */
const AUTOMATIC = "auto";

const CLEANUP: readonly { key: keyof CleanupOptions; label: string; hint: string }[] = [
  { key: "remove_fillers", label: "Remove filler words", hint: 'Drops "um", "uh" and similar.' },
  {
    key: "auto_capitalize",
    label: "Capitalise sentences",
    hint: 'Also fixes the pronoun "I" in English.',
  },
  {
    key: "spoken_punctuation",
    label: "Spoken punctuation",
    hint: 'Say "new line", "new paragraph", "question mark" or "full stop".',
  },
  {
    key: "trailing_space",
    label: "Add a space after each dictation",
    hint: "Handy when you dictate in several bursts.",
  },
];

const PHRASES: readonly [string, string][] = [
  [
    "“scratch that” or “delete that”",
    "Removes the sentence you just said. Say it right after that sentence.",
  ],
  ["“new line”", "Starts a new line."],
  ["“new paragraph”", "Leaves a blank line and starts a new paragraph."],
  ["“question mark”", "Adds ?"],
  ["“exclamation mark”", "Adds !"],
  ["“full stop”", "Adds a full stop."],
  ["A snippet's trigger phrase", "Writes the full text saved in Snippets."],
];

export default function DictationPage() {
  const settings = useStore(settingsStore, (s) => s.settings);
  const { devices, problem } = useInputDevices();
  // A list that cannot be read leaves automatic detection and the stored language.
  const languages = useListOnce(api.listLanguages);
  if (!settings) return null;

  const { language, cleanup } = settings;
  const languageOptions = [
    { value: AUTOMATIC, label: "Detect automatically" },
    ...languages.map((l) => ({
      value: l.code,
      label: l.name === l.native ? l.name : `${l.name} (${l.native})`,
    })),
  ];
  // A stored language the list does not know stays choosable, as its code.
  if (language !== null && !languages.some((l) => l.code === language)) {
    languageOptions.push({ value: language, label: language });
  }
  const { update, updateCleanup } = settingsStore.getState();

  return (
    <div className="page">
      <PageHeader
        title="Dictation"
        subtitle="Microphone, language and how your words are tidied."
      />
      <Card list>
        <Row label="Microphone" hint="Choose another one if dictation stays silent.">
          <MicrophoneSelect devices={devices} />
        </Row>
        <Row
          label="Language"
          hint="English-only models always use English. Pick a multilingual model to change it."
        >
          <Select
            label="Language"
            value={language ?? AUTOMATIC}
            options={languageOptions}
            onChange={(code) => void update({ language: code === AUTOMATIC ? null : code })}
          />
        </Row>
      </Card>
      <DevicesProblem problem={problem} />
      <LanguageModelNotice />
      <Card list title="Speed">
        <ToggleRow
          label="Recognise while I speak"
          hint="Finished phrases are turned into text during pauses, so the result appears sooner after you let go."
          checked={settings.live_transcribe}
          onChange={(live_transcribe) => void update({ live_transcribe })}
        />
        <ToggleRow
          label="Boost quiet speech"
          hint="Helps when you whisper or sit far from the microphone."
          checked={settings.boost_quiet_speech}
          onChange={(boost_quiet_speech) => void update({ boost_quiet_speech })}
        />
      </Card>
      <Card list title="Clean-up">
        {CLEANUP.map(({ key, label, hint }) => (
          <ToggleRow
            key={key}
            label={label}
            hint={hint}
            checked={cleanup[key]}
            onChange={(on) => void updateCleanup({ [key]: on })}
          />
        ))}
      </Card>
      <Card title="Say it while you dictate">
        <p>Speak these phrases in the middle of your dictation and they act instead of being typed.</p>
        <table className="table">
          <thead>
            <tr>
              <th>You say</th>
              <th>What happens</th>
            </tr>
          </thead>
          <tbody>
            {PHRASES.map(([say, happens]) => (
              <tr key={say}>
                <td>{say}</td>
                <td>{happens}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="small muted">
          {cleanup.spoken_punctuation
            ? "Tip: pause briefly after a command so it is heard as its own phrase."
            : "These work when “Spoken punctuation” above is turned on."}
        </p>
      </Card>
      <MicrophoneHint />
    </div>
  );
}
