// Lists, searches and creates notes; a picked note opens in the editor.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import { formatDateTime } from "../../runtime/format";
import type { Note } from "../../runtime/types";
import { Button, Card, Notice, PageHeader, TextField } from "../blocks";
import { navStore } from "../stores/nav";
import { NoteEditor } from "./NoteEditor";

/** One list read per pause in typing. */
export const SEARCH_WAIT_MS = 200;

/** How the list names a note: its title, else the first line of its text. */
export function noteLabel({ title, body }: Pick<Note, "title" | "body">): string {
  return title.trim() || body.trim().split(/\r\n|\n|\r/)[0] || "Empty note";
}

export default function NotesPage() {
  const intent = useStore(navStore, (s) => s.intent);
  const [search, setSearch] = useState("");
  const [notes, setNotes] = useState<Note[] | null>(null);
  // The note being edited stays open while it is edited, even when the list read after a save no
  // longer holds it (its text no longer matches the search).
  const [open, setOpen] = useState<Note | null>(null);
  // The note made here last: its editor opens with the caret in its text.
  const [created, setCreated] = useState<Note | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The search text for reads that start after this drawing.
  const query = useRef("");
  const wait = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shown = useRef(true);

  // Each reply replaces the list when it arrives.
  const read = async () => {
    const text = query.current.trim();
    try {
      const list = await api.listNotes(text === "" ? null : text);
      if (!shown.current) return;
      setNotes(list);
      setError(null);
    } catch (e) {
      if (shown.current) setError(errorText(e));
    }
  };

  const readSoon = () => {
    if (wait.current) clearTimeout(wait.current);
    wait.current = setTimeout(() => {
      wait.current = null;
      void read();
    }, SEARCH_WAIT_MS);
  };

  useEffect(() => {
    shown.current = true;
    readSoon();
    return () => {
      shown.current = false;
      if (wait.current) clearTimeout(wait.current);
    };
  }, []);

  const onSearch = (text: string) => {
    query.current = text;
    setSearch(text);
    readSoon();
  };

  const create = async () => {
    let note: Note;
    try {
      note = await api.createNote("", "");
    } catch (e) {
      if (shown.current) setError(errorText(e));
      return;
    }
    if (!shown.current) return;
    query.current = "";
    setSearch("");
    setCreated(note);
    setOpen(note);
    void read();
  };

  // The note shortcut asks for a blank note, also while the page is already open.
  useEffect(() => {
    if (intent !== "new-note") return;
    navStore.getState().consumeIntent();
    void create();
  }, [intent]);

  return (
    <div className="page">
      <PageHeader title="Notes" subtitle="Write or dictate notes. Earlier versions are kept." />

      <Card>
        <div className="inline">
          <TextField
            className="grow"
            label="Search notes"
            placeholder="Search"
            value={search}
            onChange={onSearch}
          />
          <Button onClick={() => void create()}>New note</Button>
        </div>
      </Card>
      {/* Under the search field and its button, so that nothing moves them. */}
      {error && <Notice error>{error}</Notice>}

      {open ? (
        <NoteEditor
          key={open.id}
          note={open}
          focusText={open === created}
          onClose={() => setOpen(null)}
          onChanged={() => void read()}
        />
      ) : (
        <Card className="stage">
          {notes &&
            (notes.length === 0 ? (
              <p className="stage-empty">
                {search.trim() !== "" ? "No notes match." : "No notes yet."}
              </p>
            ) : (
              <ul className="pick-list stage-list">
                {notes.map((n) => (
                  <li key={n.id}>
                    <button type="button" className="pick" onClick={() => setOpen(n)}>
                      <strong>{noteLabel(n)}</strong>
                      <span className="small muted">{formatDateTime(n.updated_at)}</span>
                    </button>
                  </li>
                ))}
              </ul>
            ))}
          <p className="tip">Tip: click into a note and hold your dictation key to speak the text in.</p>
        </Card>
      )}
    </div>
  );
}
