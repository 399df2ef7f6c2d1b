// The meeting bubble that call detection opens: it offers to record the call it noticed.
import { X } from "lucide-react";
import { useState } from "react";
import { api, errorText } from "../runtime/client";

const SYMBOL =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="48 48 160 160"><path fill="#ececec" ' +
      'd="M128 52c-17.7 0-32 14.3-32 32v44c0 17.7 14.3 32 32 32s32-14.3 32-32V84c0-17.7-14.3-32-32-32z' +
      "m-60 76h16c0 24.3 19.7 44 44 44s44-19.7 44-44h16c0 30.2-22.4 55.2-52 59.4V204h-16v-16.6" +
      'c-29.6-4.2-52-29.2-52-59.4z"/></svg>',
  );

/** The calling application's name from the page address, decoded. */
export function promptApp(search: string): string {
  return new URLSearchParams(search).get("app") ?? "A meeting";
}

export function MeetingPrompt({ app }: { app: string }) {
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const start = async () => {
    setStarting(true);
    try {
      // On success the shell closes this window and starts the meeting.
      await api.meetingPromptStart(app);
    } catch (e) {
      setError(errorText(e));
      setStarting(false);
    }
  };

  return (
    <div className="pill prompt" role="alertdialog" aria-label="Meeting detected">
      <img src={SYMBOL} alt="" />
      <span className="text">{error ?? `${app} call detected`}</span>
      <button type="button" className="prompt-start" disabled={starting} onClick={start}>
        {starting ? "Starting…" : "Record meeting"}
      </button>
      <button
        type="button"
        className="prompt-close"
        aria-label="Not now"
        // The shell closes the bubble; if it cannot, there is nothing better to offer.
        onClick={() => void api.meetingPromptDismiss().catch(() => {})}
      >
        <X size={15} strokeWidth={1.8} />
      </button>
    </div>
  );
}
