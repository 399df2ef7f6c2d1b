// The permissions and the hotkey that keep dictation from working, watched until they are fine:
// the backend starts the hotkey by itself on a retry once the user has granted what it needs.
import { useEffect, useRef, useState } from "react";
import { api } from "../../runtime/client";
import type { PermissionStatus } from "../../runtime/types";
import { Button, Notice } from "../blocks";

const POLL_MS = 3000;

function hasProblem(status: PermissionStatus | null): boolean {
  return status !== null && (!status.hotkey_ready || !status.accessibility || !status.input_monitoring);
}

function openPane(pane: "input_monitoring" | "accessibility") {
  // The settings opening or not is the whole outcome; the polling shows what changed.
  void api.openPermissionSettings(pane).catch(() => {});
}

export function PermissionNotice() {
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const mounted = useRef(true);

  // A call that fails leaves no status: the notice hides and the polling stops.
  const take = (reply: Promise<PermissionStatus>) =>
    reply.then(
      (s) => mounted.current && setStatus(s),
      () => mounted.current && setStatus(null),
    );
  const retry = () => void take(api.retryHotkey());

  useEffect(() => {
    mounted.current = true;
    void take(api.permissionStatus());
    return () => {
      mounted.current = false;
    };
  }, []);

  const problem = hasProblem(status);
  useEffect(() => {
    if (!problem) return;
    const timer = setInterval(retry, POLL_MS);
    return () => clearInterval(timer);
  }, [problem]);

  if (!status || !problem) return null;
  return (
    <Notice error>
      <div className="stack">
        <strong>
          {/* On Linux nothing needs allowing: only the hotkey itself can fail. */}
          {status.platform === "linux"
            ? "The dictation shortcut is not working"
            : "Nolvane needs your permission"}
        </strong>
        {!status.input_monitoring && (
          <p>To hear the shortcut, allow Nolvane under Privacy &amp; Security, Input Monitoring.</p>
        )}
        {!status.accessibility && (
          <p>
            To type into other apps, allow Nolvane under Privacy &amp; Security, Accessibility.
            Until then, dictated text is copied to the clipboard.
          </p>
        )}
        {status.input_monitoring && status.hotkey_error && <p>{status.hotkey_error}</p>}
        <div className="inline">
          {!status.input_monitoring && (
            <Button onClick={() => openPane("input_monitoring")}>Open Input Monitoring</Button>
          )}
          {!status.accessibility && (
            <Button onClick={() => openPane("accessibility")}>Open Accessibility</Button>
          )}
          <Button variant="ghost" onClick={retry}>
            Check again
          </Button>
        </div>
      </div>
    </Notice>
  );
}
