// Spoken triggers that dictation writes out as longer texts.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { api } from "../../runtime/client";
import { Button, Card, Notice, PageHeader, TextField } from "../blocks";
import { ListCard } from "../components/ListCard";
import { useEditedList } from "../hooks/useEditedList";
import { navStore } from "../stores/nav";

export default function SnippetsPage() {
  const intent = useStore(navStore, (s) => s.intent);
  const { items: snippets, readError, change } = useEditedList(api.getSnippets);
  const [trigger, setTrigger] = useState("");
  const [body, setBody] = useState("");
  const [addError, setAddError] = useState<string | null>(null);
  const [removeError, setRemoveError] = useState<{ trigger: string; text: string } | null>(null);
  const form = useRef<HTMLDivElement>(null);

  // The snippet shortcut puts the cursor where a new trigger is typed, also on an open page.
  useEffect(() => {
    if (intent !== "new-snippet") return;
    navStore.getState().consumeIntent();
    form.current?.querySelector("input")?.focus();
  }, [intent]);

  const add = async () => {
    const refusal = await change(api.upsertSnippet({ trigger, body }));
    setAddError(refusal);
    if (refusal !== null) return;
    setTrigger("");
    setBody("");
  };

  const remove = async (spoken: string) => {
    const refusal = await change(api.removeSnippet(spoken));
    setRemoveError(refusal === null ? null : { trigger: spoken, text: refusal });
  };

  return (
    <div className="page">
      <PageHeader
        title="Snippets"
        subtitle="Say a short phrase and Nolvane writes out the full text for you."
      />
      {readError && <Notice error>{readError}</Notice>}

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
          {/* Under the fields, so that nothing moves them while they are typed into. */}
          {addError && <Notice error>{addError}</Notice>}
        </div>
      </Card>

      <ListCard
        items={snippets}
        empty="No snippets yet. Try an email address, a sign-off or a link."
        columns={["When I say", "Write"]}
        itemKey={(snippet) => snippet.trigger}
        cells={(snippet) => (
          <>
            <td>{snippet.trigger}</td>
            <td className="wrap">{snippet.body}</td>
          </>
        )}
        actions={(snippet) => (
          <Button variant="ghost" onClick={() => void remove(snippet.trigger)}>
            Remove
          </Button>
        )}
        outcome={(snippet) =>
          removeError?.trigger === snippet.trigger && (
            <p className="small error-text" role="alert">
              {removeError.text}
            </p>
          )
        }
      />
    </div>
  );
}
