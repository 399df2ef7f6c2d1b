// Recent dictations, searchable, each one to copy or delete.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import { formatDateTime } from "../../runtime/format";
import type { HistoryRow } from "../../runtime/types";
import { Button, Card, Details, PageHeader, TextField } from "../blocks";
import { ListCard } from "../components/ListCard";
import { ToggleRow } from "../components/ToggleRow";
import { activityStore } from "../stores/activity";
import { settingsStore } from "../stores/settings";

/** One read per pause in typing, and a moment after each new dictation. */
export const READ_WAIT_MS = 200;

/** A read that failed, told where what it found would be, in plain words with the raw text folded. */
function ReadFailure({ error, search, listed }: { error: string; search: string; listed: boolean }) {
  return (
    <div className="stack list-failure" role="alert">
      {search === "" ? (
        <>
          <strong>Your history could not be read</strong>
          <p>
            Your dictations cannot be listed just now, so some may be missing here. Dictation itself
            still works. If this goes on, restart Nolvane: it checks its data as it starts and tells
            you what it finds.
          </p>
        </>
      ) : (
        <>
          <strong>Your history could not be searched</strong>
          <p>
            Nolvane could not look through your dictations for “{search}”, so it cannot tell which
            contain it.{listed && " The list below is the one shown before this search."} Dictation
            itself still works. Try the search again; if it keeps failing, restart Nolvane: it checks
            its data as it starts and tells you what it finds.
          </p>
        </>
      )}
      <Details>{error}</Details>
    </div>
  );
}

export default function HistoryPage() {
  // The pages are drawn only once the settings have loaded.
  const settings = useStore(settingsStore, (s) => s.settings)!;
  const lastResult = useStore(activityStore, (s) => s.lastResult);
  const dictations = useStore(activityStore, (s) => s.dictations);
  const [search, setSearch] = useState("");
  // The rows with the search they were read for, which an empty list is told against.
  const [listed, setListed] = useState<{ rows: HistoryRow[]; search: string } | null>(null);
  // The last read that failed, with the search it was made for; the rows listed before stay.
  const [failure, setFailure] = useState<{ error: string; search: string } | null>(null);
  const rows = listed?.rows ?? null;
  const searched = listed?.search.trim() ?? "";

  // Replies are not ordered among themselves: each one replaces the list when it arrives.
  const read = async () => {
    const asked = search;
    try {
      setListed({ rows: await api.getHistory(asked === "" ? null : asked), search: asked });
      setFailure(null);
    } catch (e) {
      setFailure({ error: errorText(e), search: asked.trim() });
    }
  };

  useEffect(() => {
    const timer = setTimeout(() => void read(), READ_WAIT_MS);
    return () => clearTimeout(timer);
  }, [search, dictations]);

  // Deleting, clearing and copying say nothing when they fail; the list shows what is there.
  const removeRow = (id: number) => api.deleteHistory(id).then(read, () => {});
  const clearAll = () => api.clearHistory().then(read, () => {});
  const copy = (text: string) => navigator.clipboard.writeText(text).catch(() => {});

  return (
    <div className="page">
      <PageHeader title="History" subtitle="Your recent dictations." />

      <Card list>
        <ToggleRow
          label="Keep a history"
          hint="Turn off to stop saving new dictations."
          checked={settings.history_enabled}
          onChange={(history_enabled) => void settingsStore.getState().update({ history_enabled })}
        />
        <div className="inline">
          <TextField
            className="grow"
            label="Search history"
            placeholder="Search"
            value={search}
            onChange={setSearch}
          />
          <Button variant="danger" disabled={!rows?.length} onClick={() => void clearAll()}>
            Clear all
          </Button>
        </div>
      </Card>
      {/* A line held for it, so that it appears without moving the list. */}
      <p className="small muted held-line" title={lastResult ?? undefined}>
        {lastResult && `Latest: ${lastResult}`}
      </p>

      <ListCard
        items={rows}
        empty={searched === "" ? "Nothing here yet." : `No dictation matches “${searched}”.`}
        failure={
          failure && <ReadFailure error={failure.error} search={failure.search} listed={!!rows?.length} />
        }
        columns={["When", "Text"]}
        itemKey={(row) => row.id}
        cells={(row) => (
          <>
            <td className="small muted">{formatDateTime(row.created_at)}</td>
            <td className="wrap">{row.text}</td>
          </>
        )}
        actions={(row) => (
          <div className="inline">
            <Button variant="ghost" onClick={() => void copy(row.text)}>
              Copy
            </Button>
            <Button variant="ghost" onClick={() => void removeRow(row.id)}>
              Delete
            </Button>
          </div>
        )}
      />
    </div>
  );
}
