// The user's replacements of misheard names and terms, applied to every later dictation.
import { useEffect, useState } from "react";
import { api, errorText } from "../../runtime/client";
import type { DictionaryEntry } from "../../runtime/types";
import { Button, Card, Notice, PageHeader, TextField } from "../blocks";

export default function DictionaryPage() {
  const [entries, setEntries] = useState<DictionaryEntry[] | null>(null);
  const [heard, setHeard] = useState("");
  const [written, setWritten] = useState("");
  const [error, setError] = useState<string | null>(null);

  // Every change replies with the whole list, which replaces the shown one.
  const change = async (request: Promise<DictionaryEntry[]>): Promise<boolean> => {
    try {
      setEntries(await request);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  useEffect(() => {
    void change(api.getDictionary());
  }, []);

  // Enter adds even with a blank field: the backend's refusal says what is missing.
  const add = async () => {
    if (!(await change(api.upsertDictionary({ heard, written })))) return;
    setHeard("");
    setWritten("");
    setError(null);
  };

  return (
    <div className="page">
      <PageHeader
        title="Dictionary"
        subtitle="Teach Nolvane names and terms. When it hears the first phrase, it writes the second."
      />
      {error && <Notice error>{error}</Notice>}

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
      </Card>

      <Card>
        {entries &&
          (entries.length === 0 ? (
            <p className="empty">
              Nothing here yet. Add names, product terms or jargon you use often.
            </p>
          ) : (
            <table className="table">
              <thead>
                <tr>
                  <th>Heard as</th>
                  <th>Written as</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {entries.map((entry) => (
                  <tr key={entry.heard}>
                    <td className="wrap">{entry.heard}</td>
                    <td className="wrap">{entry.written}</td>
                    <td>
                      <Button
                        variant="ghost"
                        onClick={() => void change(api.removeDictionary(entry.heard))}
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
