// One note being edited: saved by itself a moment after the last keystroke, with its earlier
// versions one click away.
import { useEffect, useRef, useState } from "react";
import { api, errorText } from "../../runtime/client";
import { EVENTS, useEvent } from "../../runtime/events";
import { formatDateTime } from "../../runtime/format";
import type { Note, NoteVersion } from "../../runtime/types";
import { Button, Card, Outcome, OutcomeText, TextField } from "../blocks";
import { ConfirmDelete } from "../components/ConfirmDelete";

export const AUTOSAVE_MS = 700;
const PREVIEW_CHARS = 140;

type SaveState = "saved" | "saving" | "error";

const SAVE_TEXTS: Record<SaveState, string> = {
  saved: "Saved",
  saving: "Saving…",
  error: "Not saved",
};

/** The start of a version's text as its list shows it. */
export function versionPreview(body: string): string {
  return body === "" ? "(empty)" : Array.from(body).slice(0, PREVIEW_CHARS).join("");
}

export interface NoteEditorProps {
  note: Note;
  /** Opens with the caret in the note's text, ready to type or dictate. */
  focusText?: boolean;
  onClose(): void;
  /** The note list may have changed: saved, restored or deleted. */
  onChanged(): void;
}

export function NoteEditor({ note, focusText, onClose, onChanged }: NoteEditorProps) {
  const [title, setTitle] = useState(note.title);
  const [body, setBody] = useState(note.body);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [error, setError] = useState<string | null>(null);
  const [versions, setVersions] = useState<NoteVersion[] | null>(null);
  const [confirming, setConfirming] = useState(false);
  // The text as typed, for a save that runs after this drawing (the timer, or the flush on close).
  // A waiting timer is the mark of a change not yet saved.
  const latest = useRef({ title: note.title, body: note.body });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The last save sent, until it is answered.
  const sending = useRef<Promise<void> | null>(null);
  const open = useRef(true);
  const text = useRef<HTMLTextAreaElement>(null);

  const send = async () => {
    const { title: t, body: b } = latest.current;
    try {
      await api.updateNote(note.id, t, b);
    } catch (e) {
      if (open.current && !timer.current) setSaveState("error");
      if (open.current) setError(errorText(e));
      return;
    }
    // An edit made while this save was on its way has a timer of its own.
    if (!timer.current && open.current) setSaveState("saved");
    onChanged();
  };

  const save = () => {
    timer.current = null;
    const sent = send();
    sending.current = sent;
    void sent.finally(() => {
      if (sending.current === sent) sending.current = null;
    });
    return sent;
  };

  const edit = (next: { title: string; body: string }) => {
    latest.current = next;
    setTitle(next.title);
    setBody(next.body);
    setSaveState("saving");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), AUTOSAVE_MS);
  };

  /** Saves a change still waiting for its timer, at once. */
  const flush = async () => {
    if (!timer.current) return;
    clearTimeout(timer.current);
    await save();
  };

  // The application ends: what was typed is saved at once, and the end waits for its answer.
  useEvent(EVENTS.ending, () => (timer.current ? flush() : sending.current));

  // Leaving the editor in any way (the list, another note, another page) keeps what was typed.
  useEffect(() => {
    open.current = true;
    if (focusText) text.current?.focus();
    return () => {
      open.current = false;
      void flush();
    };
  }, []);

  const toggleVersions = async () => {
    if (versions) {
      setVersions(null);
      return;
    }
    try {
      setVersions(await api.noteVersions(note.id));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const restore = async (version: NoteVersion) => {
    // A change still waiting would otherwise be lost without becoming a version of its own.
    await flush();
    try {
      const restored = await api.restoreNoteVersion(version.id);
      latest.current = { title: restored.title, body: restored.body };
      setTitle(restored.title);
      setBody(restored.body);
      setVersions(null);
      onChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(body);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async () => {
    try {
      await api.deleteNote(note.id);
    } catch (e) {
      setError(errorText(e));
      return;
    }
    // Nothing is left to save.
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    onClose();
    onChanged();
  };

  return (
    <Card>
      <div>
        <Button variant="ghost" onClick={onClose}>
          ← All notes
        </Button>
      </div>
      <TextField
        label="Note title"
        placeholder="Title"
        value={title}
        onChange={(t) => edit({ title: t, body: latest.current.body })}
      />
      <textarea
        ref={text}
        className="field note-body"
        aria-label="Note text"
        placeholder="Write here, or hold your dictation key and speak."
        value={body}
        onChange={(e) => edit({ title: latest.current.title, body: e.target.value })}
      />
      <div className="inline">
        <span className="small muted grow" role="status">
          {SAVE_TEXTS[saveState]}
        </span>
        <Button variant="ghost" onClick={() => void copy()}>
          Copy
        </Button>
        <Button variant="ghost" onClick={() => void toggleVersions()}>
          {versions ? "Hide versions" : "Earlier versions"}
        </Button>
        <ConfirmDelete
          confirming={confirming}
          onConfirming={setConfirming}
          onDelete={() => void remove()}
          atEnd
        />
      </div>
      {/* Under the text and the buttons, so that nothing moves them while they are used. */}
      <Outcome>{error && <OutcomeText error>{error}</OutcomeText>}</Outcome>
      {versions &&
        (versions.length === 0 ? (
          <p className="muted">No earlier versions yet.</p>
        ) : (
          <ul className="pick-list">
            {versions.map((v) => (
              <li key={v.id} className="version">
                <span className="small muted">{formatDateTime(v.created_at)}</span>
                <span className="small">{versionPreview(v.body)}</span>
                <Button variant="ghost" onClick={() => void restore(v)}>
                  Restore
                </Button>
              </li>
            ))}
          </ul>
        ))}
    </Card>
  );
}
