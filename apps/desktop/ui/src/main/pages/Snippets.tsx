// Spoken triggers that dictation writes out as longer texts.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import type { Snippet } from "../../runtime/types";
import { Button, Card, Notice, PageHeader, TextField } from "../blocks";
import { navStore } from "../stores/nav";

export default function SnippetsPage() {
  const intent = useStore(navStore, (s) => s.intent);
  const [snippets, setSnippets] = useState<Snippet[] | null>(null);
  const [trigger, setTrigger] = useState("");
  const [body, setBody] = useState("");
  const [error, setError] = useState<string | null>(null);
  const form = useRef<HTMLDivElement>(null);

  // Every change replies with the whole list, which replaces the shown one.
  const change = async (request: Promise<Snippet[]>): Promise<boolean> => {
    try {
      setSnippets(await request);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  useEffect(() => {
    void change(api.getSnippets());
  }, []);

  // The snippet shortcut puts the cursor where a new trigger is typed, also on an open page.
  useEffect(() => {
    if (intent !== "new-snippet") return;
    navStore.getState().consumeIntent();
    form.current?.querySelector("input")?.focus();
  }, [intent]);

  const add = async () => {
    if (!(await change(api.upsertSnippet({ trigger, body })))) return;
    setTrigger("");
    setBody("");
    setError(null);
  };

  return (
    <div className="page">
      <PageHeader
        title="Snippets"
        subtitle="Say a short phrase and Nolvane writes out the full text for you."
      />
      {error && <Notice error>{error}</Notice>}

      <Card title="Add a snippet">
        <div className="stack" ref={form}>
          <TextField label="When I say" placeholder="my email" value={trigger} onChange={setTrigger} />
          <textarea
            className="field"
            rows={3}
            aria-label="Write this"
            placeholder="jane.doe@example.com"
            value={body}
            onChange={(e) => setBody(e.target.value)}
          />
          <div>
            <Button disabled={!trigger.trim() || !body.trim()} onClick={() => void add()}>
              Add snippet
            </Button>
          </div>
        </div>
      </Card>

      <Card>
        {snippets &&
          (snippets.length === 0 ? (
            <p className="empty">No snippets yet. Try an email address, a sign-off or a link.</p>
          ) : (
            <table className="table">
              <thead>
                <tr>
                  <th>When I say</th>
                  <th>Write</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {snippets.map((snippet) => (
                  <tr key={snippet.trigger}>
                    <td>{snippet.trigger}</td>
                    <td className="wrap">{snippet.body}</td>
                    <td>
                      <Button
                        variant="ghost"
                        onClick={() => void change(api.removeSnippet(snippet.trigger))}
                      >
                        Remove
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          ))}
      </Card>
    </div>
  );
}
