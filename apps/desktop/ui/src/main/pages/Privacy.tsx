// Where the user's data goes, the receipts of what was sent to an online service, and erasing it all.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import { formatDateTime, formatSize } from "../../runtime/format";
import type { AppInfo, Receipt } from "../../runtime/types";
import { Badge, Button, Card, Drop, DropAnchor, Notice, PageHeader, Row } from "../blocks";
import { WebFailureText } from "../components/WebFailure";
import { useUnreachableText } from "../components/unreachable";
import { useOpenWeb } from "../hooks/useOpenWeb";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";

/** The receipts read hold at most 200; the table shows the newest of them. */
const RECEIPT_ROWS = 50;

/** What a receipt says was sent, and whether the request failed. */
export function receiptSummary({ details, ok }: Pick<Receipt, "details" | "ok">): string {
  const what = details.join(", ");
  return ok ? what : `${what} (failed)`;
}

interface Place {
  label: string;
  hint: string;
  badge: string;
  ready?: boolean;
}

function places(hybrid: boolean): Place[] {
  return [
    hybrid
      ? {
          label: "Speech recognition",
          hint: "Online when available, else on this computer",
          badge: "Your online service",
        }
      : { label: "Speech recognition", hint: "Runs locally", badge: "On device", ready: true },
    { label: "Text clean-up", hint: "Runs locally", badge: "On device", ready: true },
    hybrid
      ? {
          label: "Internet",
          hint: "Model downloads, and the online service you connected",
          badge: "Your service",
        }
      : { label: "Internet", hint: "Used only when you download a model", badge: "Models only" },
    {
      label: "Audio recordings",
      hint: "Held in memory while you speak, then discarded",
      badge: "Never saved",
    },
  ];
}

function Receipts() {
  const [receipts, setReceipts] = useState<Receipt[]>([]);

  useEffect(() => {
    // A failed read shows the same as no receipts.
    api.listReceipts().then(setReceipts, () => {});
  }, []);

  const clear = async () => {
    try {
      await api.clearReceipts();
      setReceipts([]);
    } catch {
      // The list stays as shown.
    }
  };

  if (receipts.length === 0) {
    return (
      <Card title="Privacy receipts">
        <p className="muted">
          Nothing has left this computer. If you connect an online service, every request is listed
          here with what was sent.
        </p>
      </Card>
    );
  }
  return (
    <Card title="Privacy receipts">
      <p className="muted">
        {receipts.length} request(s) to an online service you connected. A receipt says what kind of
        data was sent and where, never the data itself.
      </p>
      <table className="table">
        <thead>
          <tr>
            <th>When</th>
            <th>What was sent</th>
            <th>To</th>
            <th>Size</th>
          </tr>
        </thead>
        <tbody>
          {receipts.slice(0, RECEIPT_ROWS).map((r) => (
            <tr key={r.id}>
              <td className="small muted">{formatDateTime(r.created_at)}</td>
              <td className="wrap">{receiptSummary(r)}</td>
              <td>{r.destination}</td>
              <td>{formatSize(r.bytes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div>
        <Button variant="ghost" onClick={() => void clear()}>
          Clear receipts
        </Button>
      </div>
    </Card>
  );
}

function EraseData() {
  const [confirming, setConfirming] = useState(false);
  const [result, setResult] = useState<{ text: string; failed: boolean } | null>(null);

  const erase = async () => {
    try {
      // The defaults have the onboarding unfinished, so the window goes back to it.
      settingsStore.getState().replace(await api.wipeAllData());
      setResult({
        text: "Your settings, online service key, words, snippets, history, notes, meetings and privacy receipts were erased.",
        failed: false,
      });
    } catch (e) {
      setResult({ text: errorText(e), failed: true });
    }
    setConfirming(false);
  };

  return (
    <Card title="Erase my data">
      <p>
        Removes your settings, online service key, dictionary, snippets, history, notes, meetings and
        privacy receipts. Downloaded speech models stay.
      </p>
      <div className="inline">
        {confirming ? (
          <>
            {/* "Keep my data" takes the place of the button that asked and the confirmation
                stands at the far end, so a double click on "Erase my data" erases nothing. */}
            <Button variant="ghost" onClick={() => setConfirming(false)}>
              Keep my data
            </Button>
            <span className="grow" />
            <Button variant="danger" onClick={() => void erase()}>
              Yes, erase everything
            </Button>
          </>
        ) : (
          <Button variant="danger" onClick={() => setConfirming(true)}>
            Erase my data
          </Button>
        )}
      </div>
      {/* Under the buttons, so that they stay where they were clicked. */}
      {result && <Notice error={result.failed}>{result.text}</Notice>}
    </Card>
  );
}

export default function PrivacyPage() {
  const online = useStore(settingsStore, (s) => s.settings?.processing) === "hybrid";
  const [info, setInfo] = useState<AppInfo | null>(null);
  const { openWeb, failure: webFailure, dismiss: dismissWebFailure } = useOpenWeb();
  const linux = useLinux();
  const unreachable = useUnreachableText();

  useEffect(() => {
    // Without the folder the page leaves its card out.
    api.appInfo().then(setInfo, () => {});
  }, []);

  return (
    <div className="page">
      <PageHeader title="Privacy" subtitle="What happens to your voice and your words." />

      <Card soft title={online ? "Your online service hears what you say" : "Everything stays on this computer"}>
        {online ? (
          <p>
            In Online mode, each phrase you dictate and each phrase of a meeting you record is sent
            to the online service you connected. {unreachable} Audio is never saved. There are no
            accounts and no usage tracking.
          </p>
        ) : (
          <p>
            Your voice is turned into text by a model running on your own device. Audio is never
            saved, and nothing is sent to a server. There are no accounts and no usage tracking.
          </p>
        )}
        <p className="small muted">
          Nolvane is developed by Brellwick Ltd, which runs no server for this app and receives none
          of your data.
        </p>
      </Card>

      <DropAnchor>
        <div className="inline">
          <Button variant="secondary" onClick={() => openWeb("privacy")}>
            Read the privacy policy
          </Button>
          <Button variant="ghost" onClick={() => openWeb("terms")}>
            Terms of service
          </Button>
        </div>
        {webFailure && (
          <Drop error onClose={dismissWebFailure}>
            <WebFailureText failure={webFailure} />
          </Drop>
        )}
      </DropAnchor>

      <Card list>
        {places(online).map((p) => (
          <Row key={p.label} label={p.label} hint={p.hint}>
            <Badge ready={p.ready}>{p.badge}</Badge>
          </Row>
        ))}
      </Card>

      <Receipts />

      {info && (
        <Card title="Where your data lives">
          <p className="small muted" style={{ userSelect: "text", WebkitUserSelect: "text" }}>
            {info.data_dir}
          </p>
          <p>
            Speech models are in the models folder inside it. Delete the folder to remove
            everything but the online service&apos;s API key, if you saved one: that is kept in{" "}
            {linux ? "your desktop's keyring" : "your computer's secure credential store"}.
            “Remove key” on the Online mode page, or “Erase my data” below, deletes it.
          </p>
        </Card>
      )}

      <EraseData />
    </div>
  );
}
