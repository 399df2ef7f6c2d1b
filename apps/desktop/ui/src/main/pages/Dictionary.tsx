// The user's replacements of misheard names and terms, applied to every later dictation.
import { useState } from "react";
import { api } from "../../runtime/client";
import { Button, Card, Notice, PageHeader, TextField } from "../blocks";
import { ListCard } from "../components/ListCard";
import { useEditedList } from "../hooks/useEditedList";

export default function DictionaryPage() {
  const { items: entries, readError, change } = useEditedList(api.getDictionary);
  const [heard, setHeard] = useState("");
  const [written, setWritten] = useState("");
  const [addError, setAddError] = useState<string | null>(null);
  const [removeError, setRemoveError] = useState<{ heard: string; text: string } | null>(null);

  // Enter adds even with a blank field: the backend's refusal says what is missing.
  const add = async () => {
    const refusal = await change(api.upsertDictionary({ heard, written }));
    setAddError(refusal);
    if (refusal !== null) return;
    setHeard("");
    setWritten("");
  };

  const remove = async (entry: string) => {
    const refusal = await change(api.removeDictionary(entry));
    setRemoveError(refusal === null ? null : { heard: entry, text: refusal });
  };

  return (
    <div className="page">
      <PageHeader
        title="Dictionary"
        subtitle="Teach Nolvane names and terms. When it hears the first phrase, it writes the second."
      />
      {readError && <Notice error>{readError}</Notice>}

      <Card title="Add a word">
        <div className="inline">
          <TextField
            className="grow"
            label="Heard as"
            placeholder="nol vane"
            value={heard}
            onChange={setHeard}
          />
          <TextField
            className="grow"
            label="Write as"
            placeholder="Nolvane"
            value={written}
            onChange={setWritten}
            onEnter={() => void add()}
          />
          <Button disabled={!heard.trim() || !written.trim()} onClick={() => void add()}>
            Add
          </Button>
        </div>
        {/* Under the fields, so that nothing moves them while they are typed into. */}
        {addError && <Notice error>{addError}</Notice>}
      </Card>

      <ListCard
        items={entries}
        empty="Nothing here yet. Add names, product terms or jargon you use often."
        columns={["Heard as", "Written as"]}
        itemKey={(entry) => entry.heard}
        cells={(entry) => (
          <>
            <td className="wrap">{entry.heard}</td>
            <td className="wrap">{entry.written}</td>
          </>
        )}
        actions={(entry) => (
          <Button variant="ghost" onClick={() => void remove(entry.heard)}>
            Remove
          </Button>
        )}
        outcome={(entry) =>
          removeError?.heard === entry.heard && (
            <p className="small error-text" role="alert">
              {removeError.text}
            </p>
          )
        }
      />
    </div>
  );
}
