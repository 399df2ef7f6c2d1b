// Records meetings, chooses what they record, and lists them; a picked meeting opens its detail.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import { defaultMeetingTitle, formatDateTime, formatDuration } from "../../runtime/format";
import type { Meeting, Settings } from "../../runtime/types";
import { Button, Card, Notice, PageHeader, Row, Select } from "../blocks";
import { DevicesProblem, useInputDevices } from "../components/Microphone";
import { MissingComputerAudio } from "../components/MissingComputerAudio";
import { SpeechModelNotice } from "../components/SpeechModelNotice";
import { ToggleRow } from "../components/ToggleRow";
import { useChange } from "../hooks/useChange";
import { isMac } from "../platform";
import { activityStore } from "../stores/activity";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";
import { MeetingDetail } from "./MeetingDetail";

/** The source select's value for "the dictation microphone", stored as no device. */
const SAME_AS_DICTATION = "__dictation__";

// Only a Mac build names the other platform's computer-audio capture. A Linux desktop lists
// microphones only: there the switch below adds the computer's audio.
const SOURCE_HINT = isMac
  ? "Pick “computer audio” to capture the other people in an online call (Windows)."
  : "Pick “computer audio” to capture the other people in an online call.";
const SOURCE_HINT_LINUX =
  "Pick the microphone. To record the other people in a call too, turn on “Also record the other people” below.";

function update(patch: Partial<Settings>) {
  void settingsStore.getState().update(patch);
}

// Nothing on a Linux desktop reports a call: there both switches show off and cannot be used,
// and their stored values are kept.
const NO_CALLS_ON_LINUX =
  "Nothing on a Linux desktop tells which app is in a call, so calls are not noticed or recorded by themselves here.";

function CallSettings({ settings }: { settings: Settings }) {
  const linux = useLinux();
  return (
    <>
      <ToggleRow
        label="Notice calls automatically"
        hint={
          linux
            ? NO_CALLS_ON_LINUX
            : "When Zoom, Teams, Meet and similar are in a call, a small bubble offers to record it. Only program names and whether the microphone is in use are looked at."
        }
        checked={!linux && settings.meeting_detect}
        disabled={linux}
        onChange={(meeting_detect) => update({ meeting_detect })}
      />
      {(linux || settings.meeting_detect) && (
        <ToggleRow
          label="Record without asking"
          hint={
            linux
              ? undefined
              : "Starts as soon as a call is noticed and saves when it ends. Make sure everyone in the call is fine with being recorded."
          }
          checked={!linux && settings.meeting_auto_start}
          disabled={linux}
          onChange={(meeting_auto_start) => update({ meeting_auto_start })}
        />
      )}
      <ToggleRow
        label="Also record the other people"
        hint="Adds the computer's audio (the people you hear in a call) next to your microphone, and labels who spoke. Wear headphones to avoid echo."
        checked={settings.meeting_computer_audio}
        onChange={(meeting_computer_audio) => update({ meeting_computer_audio })}
      />
    </>
  );
}

function MeetingList({ meetings, onPick }: { meetings: Meeting[]; onPick(id: number): void }) {
  if (meetings.length === 0) return <p className="stage-empty">No meetings yet.</p>;
  return (
    <>
      <ul className="pick-list stage-list">
        {meetings.map((m) => (
          <li key={m.id}>
            <button type="button" className="pick" onClick={() => onPick(m.id)}>
              <strong>{m.title || "Meeting"}</strong>
              <span className="small muted">
                {formatDateTime(m.started_at)} ·{" "}
                {m.status === "recording" ? "recording…" : formatDuration(m.duration_ms)}
              </span>
            </button>
          </li>
        ))}
      </ul>
      <p className="tip">Tip: pick a meeting to read its transcript and summary.</p>
    </>
  );
}

export default function MeetingsPage() {
  // The pages are drawn only once the settings have loaded.
  const settings = useStore(settingsStore, (s) => s.settings)!;
  const linux = useLinux();
  const session = useStore(activityStore, (s) => s.session);
  const progress = useStore(activityStore, (s) => s.meeting);
  const computerAudioMissing = useStore(activityStore, (s) => s.computerAudioMissing);
  const [error, setError] = useState<string | null>(null);
  const [meetings, setMeetings] = useState<Meeting[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  // Only the newest list read may show, and only while the page is.
  const reads = useRef(0);
  const shown = useRef(true);

  const readList = async () => {
    const seq = ++reads.current;
    try {
      const list = await api.listMeetings();
      if (seq === reads.current && shown.current) setMeetings(list);
    } catch (e) {
      if (seq === reads.current && shown.current) setError(errorText(e));
    }
  };

  useEffect(() => {
    shown.current = true;
    void readList();
    return () => {
      shown.current = false;
    };
  }, []);
  // Without the device list the select still offers the dictation microphone.
  const { devices, problem: devicesProblem } = useInputDevices();

  const running = session === "meeting";
  useChange(running, () => void readList());
  useChange(progress?.segments, () => {
    if (progress) void readList();
  });

  const start = async () => {
    setError(null);
    try {
      const id = await api.meetingStart(defaultMeetingTitle());
      setSelected(id);
      void readList();
    } catch (e) {
      if (shown.current) setError(errorText(e));
    }
  };

  const stop = async () => {
    try {
      await api.meetingStop();
    } catch (e) {
      if (shown.current) setError(errorText(e));
    }
  };

  const open = meetings?.find((m) => m.id === selected);
  const live = running && open !== undefined && progress?.id === open.id;
  // Told in the running meeting's own view when it is open, else under the recording row.
  const missing = running ? computerAudioMissing : null;

  return (
    <div className="page">
      <PageHeader
        title="Meetings"
        subtitle="Record a conversation and get a written transcript, summary and action items."
      />
      <SpeechModelNotice />

      <Card list>
        <Row label="What to record" hint={linux ? SOURCE_HINT_LINUX : SOURCE_HINT}>
          <Select
            label="Meeting audio source"
            value={settings.meeting_device ?? SAME_AS_DICTATION}
            options={[
              { value: SAME_AS_DICTATION, label: "Same as dictation" },
              ...devices.map((d) => ({ value: d.id, label: d.name })),
            ]}
            onChange={(value) =>
              update({ meeting_device: value === SAME_AS_DICTATION ? null : value })
            }
          />
        </Row>
        {!isMac && <CallSettings settings={settings} />}
        {running ? (
          <div className="row">
            <span role="status">
              Recording {formatDuration(progress?.elapsedMs ?? 0)} · {progress?.segments ?? 0}{" "}
              phrases
            </span>
            <Button variant="danger" onClick={() => void stop()}>
              Stop and save
            </Button>
          </div>
        ) : (
          <div className="row">
            <span className="small muted">
              Only audio you choose here is used. Audio itself is never saved, only the text.
            </span>
            <Button disabled={session !== "idle"} onClick={() => void start()}>
              Start meeting
            </Button>
          </div>
        )}
      </Card>
      {/* Under "Start meeting" and "Stop and save", so that they stay where they were clicked. */}
      {error && <Notice error>{error}</Notice>}
      <DevicesProblem problem={devicesProblem} />
      {missing && !live && <MissingComputerAudio missing={missing} />}

      {open ? (
        <MeetingDetail
          key={open.id}
          listed={open}
          live={live}
          computerAudioMissing={live ? missing : null}
          runningSegments={progress?.segments}
          onClose={() => setSelected(null)}
          onChanged={() => void readList()}
        />
      ) : (
        <Card className="stage">{meetings && <MeetingList meetings={meetings} onPick={setSelected} />}</Card>
      )}
    </div>
  );
}
