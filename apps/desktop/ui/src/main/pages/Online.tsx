// The user's own online service: where speech is recognised, the service's address and model
// names, the API key in the system's credential store, a connection test and what may be sent.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import type { CloudSettings, CloudStatus, Settings } from "../../runtime/types";
import { Button, Card, Notice, Outcome, OutcomeText, PageHeader, Row, Segmented, TextField } from "../blocks";
import { saveOrError } from "../components/settingsSave";
import { ToggleRow } from "../components/ToggleRow";
import { useUnreachableText } from "../components/unreachable";
import { settingsStore } from "../stores/settings";

type ServiceFields = Pick<CloudSettings, "base_url" | "asr_model" | "llm_model">;

const PRESETS: readonly ({ label: string } & ServiceFields)[] = [
  {
    label: "OpenAI",
    base_url: "https://api.openai.com/v1",
    asr_model: "whisper-1",
    llm_model: "gpt-4o-mini",
  },
  {
    label: "Groq",
    base_url: "https://api.groq.com/openai/v1",
    asr_model: "whisper-large-v3-turbo",
    llm_model: "llama-3.1-8b-instant",
  },
];

/** The service's fields under the presets, each with its caption. */
const SERVICE_FIELDS: readonly {
  key: keyof ServiceFields;
  caption: string;
  label: string;
  placeholder?: string;
}[] = [
  { key: "base_url", caption: "Address", label: "Service address", placeholder: PRESETS[0].base_url },
  { key: "asr_model", caption: "Speech model", label: "Speech model name" },
  { key: "llm_model", caption: "Writing model", label: "Writing model name" },
];

const PROCESSING = [
  { value: "local", label: "This computer only" },
  { value: "hybrid", label: "Online when available" },
] as const;

/** The host named by a service address, as the texts show it. */
export function serviceHost(baseUrl: string): string {
  const rest = baseUrl.replace(/^https?:\/\//, "");
  const slash = rest.indexOf("/");
  return slash === -1 ? rest : rest.slice(0, slash);
}

function fieldsDiffer(a: ServiceFields, b: ServiceFields): boolean {
  return a.base_url !== b.base_url || a.asr_model !== b.asr_model || a.llm_model !== b.llm_model;
}

interface Result {
  text: string;
  error: boolean;
  /** The card whose buttons ran the action: the message shows under them. */
  card: "service" | "key";
}

function ResultText({ result }: { result: Result }) {
  return <OutcomeText error={result.error}>{result.text}</OutcomeText>;
}

function update(patch: Partial<Settings>) {
  void settingsStore.getState().update(patch);
}

export default function OnlinePage() {
  const settings = useStore(settingsStore, (s) => s.settings);
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [key, setKey] = useState("");
  const [edit, setEdit] = useState<CloudSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const [confirming, setConfirming] = useState(false);
  const unreachable = useUnreachableText();

  useEffect(() => {
    let live = true;
    // A status that cannot be read leaves the page as without a key.
    api.cloudStatus().then(
      (s) => live && setStatus(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!settings) return null;
  const stored = settings.cloud;
  const shown = edit ?? stored;
  const changed = edit !== null && fieldsDiffer(edit, stored);
  const hasKey = status?.has_key ?? false;
  const host = serviceHost(shown.base_url);
  const keyTyped = key.trim() !== "";

  const editField = (fields: Partial<ServiceFields>) =>
    setEdit((copy) => ({ ...(copy ?? settingsStore.getState().settings?.cloud ?? stored), ...fields }));

  /** Runs one action at a time; its outcome becomes the message under the card's buttons. */
  async function act(card: Result["card"], success: string, action: () => Promise<void>) {
    setBusy(true);
    setResult(null);
    try {
      await action();
      setResult({ text: success, error: false, card });
    } catch (e) {
      setResult({ text: errorText(e), error: true, card });
    } finally {
      setBusy(false);
    }
  }

  const save = () =>
    act("service", "Saved.", async () => {
      if (!edit) return;
      const current = settingsStore.getState().settings?.cloud ?? stored;
      const refusal = await saveOrError({
        cloud: {
          ...current,
          base_url: edit.base_url,
          asr_model: edit.asr_model,
          llm_model: edit.llm_model,
        },
      });
      if (refusal !== null) throw refusal;
      setEdit(null);
    });

  const saveKey = () =>
    act("key", "Key saved in your computer's secure credential store.", async () => {
      setStatus(await api.setCloudKey(key));
      setKey("");
    });

  const removeKey = () =>
    act("key", "Key removed. Online mode is off.", async () => {
      setStatus(await api.clearCloudKey());
      await settingsStore.getState().update({ processing: "local" });
    });

  const testConnection = () =>
    act("key", "The service accepted the key. Nothing of yours was sent.", async () => {
      await api.testCloudConnection();
    });

  const choose = (processing: Settings["processing"]) => {
    if (processing === "hybrid") {
      // Already sending: there is nothing to confirm, and a confirmation left open would show
      // up later, out of context, once online processing is turned off.
      if (settings.processing !== "hybrid") setConfirming(true);
      return;
    }
    setConfirming(false);
    update({ processing });
  };

  const setSwitch = (patch: Partial<Pick<CloudSettings, "send_dictionary_hints" | "summaries">>) => {
    const current = settingsStore.getState().settings?.cloud;
    if (current) update({ cloud: { ...current, ...patch } });
  };

  return (
    <div className="page">
      <PageHeader
        title="Online mode"
        subtitle="Optional. Nolvane works fully offline. You can also connect your own online service."
      />
      <Card soft title="You stay in control">
        <p>
          There is no Nolvane account or server. If you connect a service, it is yours: your key,
          your provider, your bill. Every request is listed on the Privacy page so you can see
          exactly what was sent. {unreachable}
        </p>
      </Card>
      <Card list>
        <Row
          label="Where speech is recognised"
          hint={
            settings.processing === "hybrid"
              ? `Audio is sent to ${host} while it is reachable, otherwise it stays on this computer.`
              : "On this computer only. Nothing is ever uploaded."
          }
        >
          <Segmented
            label="Where speech is recognised"
            value={settings.processing}
            options={PROCESSING}
            onChange={choose}
          />
        </Row>
      </Card>
      {confirming && settings.processing !== "hybrid" && (
        <Notice>
          <div className="stack">
            <strong>Send audio to {host}?</strong>
            <p>
              Each time you dictate, the recording of that phrase is uploaded to {host} to be
              turned into text. So is every phrase of a meeting you record, including the other
              people's voices when you also record them. Nothing else is sent: no screen contents,
              no app names, no clipboard. You can switch back at any time.
            </p>
            {!hasKey && <p>Save an API key below first.</p>}
            <div className="inline">
              <Button
                disabled={!hasKey}
                onClick={() => {
                  setConfirming(false);
                  update({ processing: "hybrid" });
                }}
              >
                Yes, send my audio
              </Button>
              <Button variant="ghost" onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </div>
          </div>
        </Notice>
      )}
      <Card title="Your service">
        <p className="small muted">
          Any service that speaks the OpenAI API works: OpenAI, Groq, or one you host yourself.
        </p>
        <div className="inline">
          {PRESETS.map(({ label, ...fields }) => (
            <Button key={label} variant="secondary" onClick={() => editField(fields)}>
              {label}
            </Button>
          ))}
        </div>
        {SERVICE_FIELDS.map(({ key, caption, label, placeholder }) => (
          <label key={key} className="caption-field">
            <span className="small muted">{caption}</span>
            <TextField
              label={label}
              placeholder={placeholder}
              value={shown[key]}
              onChange={(value) => editField({ [key]: value })}
            />
          </label>
        ))}
        <div className="inline">
          <Button disabled={!changed || busy} onClick={() => void save()}>
            Save
          </Button>
          {changed && (
            <Button variant="ghost" onClick={() => setEdit(null)}>
              Discard
            </Button>
          )}
        </div>
        <Outcome>{result?.card === "service" && <ResultText result={result} />}</Outcome>
      </Card>
      <Card title="API key">
        <p>
          {hasKey
            ? "A key is saved in your computer's secure credential store. It is never written to Nolvane's files."
            : "Paste the key from your provider. It is kept in your computer's secure credential store."}
        </p>
        <TextField
          type="password"
          label="API key"
          placeholder={hasKey ? "Replace the saved key" : "Paste your key"}
          value={key}
          onChange={setKey}
          onEnter={() => {
            if (keyTyped && !busy) void saveKey();
          }}
        />
        <div className="inline">
          <Button disabled={!keyTyped || busy} onClick={() => void saveKey()}>
            Save key
          </Button>
          <Button
            variant="secondary"
            disabled={!hasKey || busy || changed}
            onClick={() => void testConnection()}
          >
            Test connection
          </Button>
          {hasKey && (
            <Button variant="ghost" disabled={busy} onClick={() => void removeKey()}>
              Remove key
            </Button>
          )}
        </div>
        <Outcome>{result?.card === "key" && <ResultText result={result} />}</Outcome>
      </Card>
      <Card list>
        <ToggleRow
          label="Send dictionary words as spelling hints"
          hint="Helps the service spell your names. Sends your dictionary words with each speech request."
          checked={stored.send_dictionary_hints}
          onChange={(send_dictionary_hints) => setSwitch({ send_dictionary_hints })}
        />
        <ToggleRow
          label="Let the service write meeting summaries"
          hint="Sends the text of a meeting to the service when you press Summarise. Off by default."
          checked={stored.summaries}
          onChange={(summaries) => setSwitch({ summaries })}
        />
      </Card>
      <Card title="What is sent, exactly">
        <ul className="bullets">
          <li>Speech: the recording of the phrase you just spoke, as a short audio file.</li>
          <li>
            Meetings: each phrase of a meeting you record, as a short audio file, including the
            other people's voices when you also record them.
          </li>
          <li>Optional: your dictionary words, and the language you chose.</li>
          <li>Summaries (only if you allow it above): the text of that meeting.</li>
          <li>
            Never: your screen, the names of your apps, what is in the text box, your clipboard,
            or anything from your notes or history.
          </li>
        </ul>
      </Card>
    </div>
  );
}
