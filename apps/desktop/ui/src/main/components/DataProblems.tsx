// What the backend found damaged as it started, told at the top of the window over the first-run
// guide as over every page, each until the user dismisses it: in plain words, the system's own
// text folded under them. The backend tells reset settings only at the start that found them.
// The notices take their place once, as the window opens; what the user then opens in them (the
// system's text, a file that could not be shown) opens over the window, moving none of it.
import { useEffect, useState, type ReactNode } from "react";
import { api, errorText } from "../../runtime/client";
import type { DataProblems as Problems } from "../../runtime/types";
import { Button, Drop, DropAnchor, Notice } from "../blocks";
import { RevealFailureText } from "./RevealFailure";

type Kind = "settings_reset" | "database_damage";

/** What is open over the window: a problem's details, or why its file could not be shown. */
type Opened = { kind: Kind; details: true } | { kind: Kind; details: false; path: string; error: string };

function Problem({
  title,
  file,
  fileLabel,
  detailsOpen,
  onReveal,
  onDetails,
  onDismiss,
  children,
}: {
  title: string;
  file: string | null;
  fileLabel: string;
  detailsOpen: boolean;
  onReveal(path: string): void;
  onDetails(open: boolean): void;
  onDismiss(): void;
  children: ReactNode;
}) {
  return (
    <Notice error>
      <div className="problem">
        <div className="stack">
          <strong>{title}</strong>
          {children}
          {/* Its fold holds nothing: what it opens stands over the window, under the notices. */}
          <details
            className="details"
            open={detailsOpen}
            onToggle={(e) => onDetails(e.currentTarget.open)}
          >
            <summary>Details</summary>
          </details>
        </div>
        <div className="inline">
          {file && (
            <Button variant="secondary" onClick={() => onReveal(file)}>
              {fileLabel}
            </Button>
          )}
          <Button variant="ghost" onClick={onDismiss}>
            Dismiss
          </Button>
        </div>
      </div>
    </Notice>
  );
}

export function DataProblems() {
  const [problems, setProblems] = useState<Problems | null>(null);
  const [opened, setOpened] = useState<Opened | null>(null);

  useEffect(() => {
    // Without an answer there is nothing to tell.
    api.dataProblems().then(setProblems, () => {});
  }, []);

  const reset = problems?.settings_reset;
  const damage = problems?.database_damage;
  if (!reset && !damage) return null;

  const close = (kind: Kind) => setOpened((o) => (o?.kind === kind ? null : o));
  const reveal = (kind: Kind, path: string) => {
    setOpened(null);
    api.revealPath(path).then(
      () => {},
      (e: unknown) => setOpened({ kind, details: false, path, error: errorText(e) }),
    );
  };
  // A fold closed by the opening of something else says so too; only its own closing counts.
  const fold = (kind: Kind) => (open: boolean) =>
    open ? setOpened({ kind, details: true }) : setOpened((o) => (o?.kind === kind && o.details ? null : o));
  const dismiss = (kind: Kind) => {
    close(kind);
    setProblems((p) => p && { ...p, [kind]: null });
  };
  // What the controls of each problem do.
  const controls = (kind: Kind) => ({
    detailsOpen: opened?.kind === kind && opened.details,
    onReveal: (path: string) => reveal(kind, path),
    onDetails: fold(kind),
    onDismiss: () => dismiss(kind),
  });

  return (
    <DropAnchor className="data-problems">
      <div className="data-problems-list">
        {reset && (
          <Problem
            title="Your settings could not be read"
            file={reset.copy}
            fileLabel="Show the copy"
            {...controls("settings_reset")}
          >
            <p>
              Nolvane started with its defaults, so the first-run guide, your dictation shortcut and
              Online mode are back as they were at first. Choose them again as you had them.{" "}
              {reset.copy ? (
                <>
                  What was stored is kept in <span className="path selectable">{reset.copy}</span>.
                </>
              ) : (
                <>
                  A copy of what was stored could not be kept, and your next change of a setting
                  replaces it.
                </>
              )}
            </p>
          </Problem>
        )}
        {damage && (
          <Problem
            title="Part of your data could not be read"
            file={damage.file}
            fileLabel="Show the file"
            {...controls("database_damage")}
          >
            <p>
              Nolvane&apos;s database <span className="path selectable">{damage.file}</span> is
              damaged: what can still be read is shown, and the rest stays in the file as it is. Make
              a copy of the file before you change anything.
            </p>
          </Problem>
        )}
      </div>
      {opened && (
        <Drop error={!opened.details} onClose={() => setOpened(null)}>
          {!opened.details ? (
            <RevealFailureText path={opened.path} error={opened.error} />
          ) : opened.kind === "settings_reset" && reset ? (
            <div className="selectable raw">
              <p>Why your settings could not be read: {reset.error}</p>
              {reset.copy_error && <p>Why no copy was kept: {reset.copy_error}</p>}
            </div>
          ) : (
            damage && (
              <div className="selectable raw">
                <p>What the check of the database found:</p>
                <pre>{damage.problems}</pre>
              </div>
            )
          )}
        </Drop>
      )}
    </DropAnchor>
  );
}
