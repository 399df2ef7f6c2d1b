// One meeting opened from the Meetings page: its title, summary, action items and transcript, with
// the actions on it.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { api, errorText } from "../../runtime/client";
import { formatDateTime, formatDuration } from "../../runtime/format";
import type { Meeting, MeetingSummary, MeetingWithSegments } from "../../runtime/types";
import { Button, Card, cls, Outcome, OutcomeText, SteadyText } from "../blocks";
import { ConfirmDelete } from "../components/ConfirmDelete";
import { MissingComputerAudio } from "../components/MissingComputerAudio";
import { RevealFailureText } from "../components/RevealFailure";
import { useChange } from "../hooks/useChange";
import { useLinux } from "../stores/platform";

const SOURCE_TEXTS: Record<MeetingSummary["source"], string> = {
  device: "Written by the writing assistant.",
  online: "Written by your online service (the transcript text was sent; see Privacy).",
  quick:
    "A quick summary picked from the text. Download the writing assistant (Models) for a better one.",
};

/** What "Summarise" reads: at first, while a summary is written, and once the meeting has one. */
const SUMMARISE = { first: "Summarise", writing: "Summarising…", again: "Summarise again" } as const;
const SUMMARISE_FORMS = Object.values(SUMMARISE);

// Nothing on Linux loads a writing model yet, so a download would not make a better summary.
const LINUX_QUICK_TEXT = "A quick summary picked from the text.";

/** Where a summary came from, with the writer's note when it left one. */
export function summarySourceText(
  { source, note }: Pick<MeetingSummary, "source" | "note">,
  linux = false,
): string {
  const text = linux && source === "quick" ? LINUX_QUICK_TEXT : SOURCE_TEXTS[source];
  return note ? `${text} ${note}` : text;
}

/** One bullet per non-empty line; a dash that starts a line is a list mark, not text. */
export function summaryBullets(summary: string): string[] {
  return summary
    .split(/\r\n|\n|\r/)
    .map((line) => (line.startsWith("-") ? line.slice(1) : line).trim())
    .filter((line) => line !== "");
}

function SpeakerChip({ name, onRename }: { name: string; onRename(to: string): void }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(name);
  // Enter and Escape end the edit; the blur that may follow must not end it a second time.
  const ended = useRef(false);

  if (!editing) {
    return (
      <button
        type="button"
        className={cls("speaker", name === "You" && "you")}
        title="Click to rename this speaker everywhere in the meeting"
        onClick={() => {
          ended.current = false;
          setValue(name);
          setEditing(true);
        }}
      >
        {name}
      </button>
    );
  }

  const end = (rename: boolean) => {
    if (ended.current) return;
    ended.current = true;
    setEditing(false);
    const to = value.trim();
    if (rename && to !== "" && to !== name) onRename(to);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" || e.key === "Escape") {
      e.preventDefault();
      end(e.key === "Enter");
    }
  };
  return (
    <input
      className="field speaker-edit"
      aria-label={`New name for ${name}`}
      autoFocus
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => end(true)}
    />
  );
}

/** What the last action on the meeting came to: a text, or the file it was saved to. */
type ActionOutcome =
  | { text: string; error: boolean }
  | { saved: string; revealError: string | null };

function ActionOutcomeText({ outcome }: { outcome: ActionOutcome }) {
  if ("text" in outcome) return <OutcomeText error={outcome.error}>{outcome.text}</OutcomeText>;
  if (outcome.revealError === null) {
    return (
      <OutcomeText>
        Saved to <span className="selectable">{outcome.saved}</span>
      </OutcomeText>
    );
  }
  // The file is saved: only its folder could not be shown.
  return (
    <OutcomeText>
      <div className="stack">
        <p>Saved as a file.</p>
        <RevealFailureText path={outcome.saved} error={outcome.revealError} />
      </div>
    </OutcomeText>
  );
}

export interface MeetingDetailProps {
  /** The meeting as the last list read has it. */
  listed: Meeting;
  /** This meeting is the one being recorded. */
  live: boolean;
  /** While it records: why the other people are not recorded, when they cannot be. */
  computerAudioMissing?: string | null;
  /** The running meeting's phrase count, while one runs. */
  runningSegments: number | undefined;
  onClose(): void;
  /** Something the list shows has changed. */
  onChanged(): void;
}

export function MeetingDetail({
  listed,
  live,
  computerAudioMissing,
  runningSegments,
  onClose,
  onChanged,
}: MeetingDetailProps) {
  const id = listed.id;
  const [detail, setDetail] = useState<MeetingWithSegments | null>(null);
  const [outcome, setOutcome] = useState<ActionOutcome | null>(null);
  const [title, setTitle] = useState(listed.title);
  const [summarising, setSummarising] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const titleField = useRef<HTMLInputElement>(null);
  const linux = useLinux();
  // Only the newest read of this detail may show; replies can come back out of order.
  const reads = useRef(0);
  const open = useRef(true);

  const fail = (e: unknown) => setOutcome({ text: errorText(e), error: true });
  const tell = (text: string) => setOutcome({ text, error: false });

  const read = async () => {
    const seq = ++reads.current;
    try {
      const reply = await api.getMeeting(id);
      if (seq === reads.current && open.current) setDetail(reply);
    } catch (e) {
      if (seq === reads.current && open.current) fail(e);
    }
  };

  useEffect(() => {
    open.current = true;
    void read();
    return () => {
      open.current = false;
    };
  }, []);
  useChange(runningSegments, () => {
    if (runningSegments !== undefined) void read();
  });
  useChange(listed.status, () => void read());
  // A title given elsewhere (a summary names an untitled meeting) shows unless the user is typing.
  useChange(listed.title, () => {
    if (document.activeElement !== titleField.current) setTitle(listed.title);
  });

  const meeting = detail?.meeting ?? listed;
  const segments = detail?.segments ?? [];
  const hasPhrases = segments.length > 0;
  const when = formatDateTime(meeting.started_at);
  const bullets = meeting.summary ? summaryBullets(meeting.summary) : [];

  const rename = async () => {
    if (title.trim() === listed.title) return;
    try {
      await api.renameMeeting(id, title);
      onChanged();
    } catch (e) {
      fail(e);
    }
  };

  const renameSpeaker = async (from: string, to: string) => {
    try {
      await api.renameSpeaker(id, from, to);
      await read();
    } catch (e) {
      fail(e);
    }
  };

  const summarise = async () => {
    setSummarising(true);
    let reply: MeetingSummary;
    try {
      reply = await api.summarizeMeeting(id);
    } catch (e) {
      fail(e);
      return;
    } finally {
      setSummarising(false);
    }
    // The reply is newer than any read still on its way.
    reads.current += 1;
    setDetail(reply.detail);
    tell(summarySourceText(reply, linux));
    onChanged();
  };

  const copyMarkdown = async () => {
    try {
      await navigator.clipboard.writeText(await api.meetingMarkdown(id, when));
      tell("Copied as Markdown.");
    } catch (e) {
      fail(e);
    }
  };

  const saveFile = async () => {
    let path: string;
    try {
      path = await api.exportMeeting(id, when);
    } catch (e) {
      fail(e);
      return;
    }
    setOutcome({ saved: path, revealError: null });
    try {
      await api.revealPath(path);
    } catch (e) {
      setOutcome({ saved: path, revealError: errorText(e) });
    }
  };

  const remove = async () => {
    try {
      await api.deleteMeeting(id);
    } catch (e) {
      fail(e);
      setConfirming(false);
      return;
    }
    onClose();
    onChanged();
  };

  return (
    <Card>
      <div>
        <Button variant="ghost" onClick={onClose}>
          ← All meetings
        </Button>
      </div>
      <input
        ref={titleField}
        className="field title-field"
        aria-label="Meeting title"
        placeholder="Meeting"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onBlur={() => void rename()}
      />
      <p className="small muted">
        {when} · {live ? "recording…" : formatDuration(meeting.duration_ms)}
      </p>
      {live && computerAudioMissing && <MissingComputerAudio reason={computerAudioMissing} />}

      {meeting.status === "done" && (
        <div className="inline">
          <Button disabled={summarising || !hasPhrases} onClick={() => void summarise()}>
            <SteadyText
              shown={summarising ? SUMMARISE.writing : meeting.summary ? SUMMARISE.again : SUMMARISE.first}
              forms={SUMMARISE_FORMS}
            />
          </Button>
          <Button variant="secondary" disabled={!hasPhrases} onClick={() => void copyMarkdown()}>
            Copy as Markdown
          </Button>
          <Button variant="secondary" disabled={!hasPhrases} onClick={() => void saveFile()}>
            Save as file
          </Button>
          <ConfirmDelete
            confirming={confirming}
            onConfirming={setConfirming}
            onDelete={() => void remove()}
          />
        </div>
      )}
      <Outcome>{outcome && <ActionOutcomeText outcome={outcome} />}</Outcome>

      {bullets.length > 0 && (
        <section className="stack">
          <h3>Summary</h3>
          <ul className="bullets">
            {bullets.map((bullet, i) => (
              <li key={i}>{bullet}</li>
            ))}
          </ul>
        </section>
      )}

      {meeting.action_items.length > 0 && (
        <section className="stack">
          <h3>Action items</h3>
          <ul className="bullets checks">
            {meeting.action_items.map((item, i) => (
              <li key={i}>{item}</li>
            ))}
          </ul>
        </section>
      )}

      <section className="stack">
        <h3>Transcript</h3>
        {detail &&
          (hasPhrases ? (
            <ol className="transcript">
              {segments.map(({ start_ms, speaker, text }, i) => (
                <li key={i}>
                  <span className="small muted time">{formatDuration(start_ms)}</span>
                  {speaker && (
                    <SpeakerChip name={speaker} onRename={(to) => void renameSpeaker(speaker, to)} />
                  )}
                  <span>{text}</span>
                </li>
              ))}
            </ol>
          ) : (
            <p className="muted">
              {live ? "Listening… phrases appear after each pause." : "No speech was recognised."}
            </p>
          ))}
      </section>
    </Card>
  );
}
