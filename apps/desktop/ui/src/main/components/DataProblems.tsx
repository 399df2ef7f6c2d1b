// What the backend found damaged as it started, told at the top of the window over the first-run
// guide as over every page, each until the user dismisses it: in plain words, the system's own
// text folded under them. The backend tells reset settings only at the start that found them.
import { useEffect, useState, type ReactNode } from "react";
import { api, errorText } from "../../runtime/client";
import type { DataProblems as Problems } from "../../runtime/types";
import { Button, Details, Notice } from "../blocks";
import { RevealFailureText } from "./RevealFailure";

function Problem({
  title,
  file,
  fileLabel,
  onDismiss,
  children,
}: {
  title: string;
  file: string | null;
  fileLabel: string;
  onDismiss(): void;
  children: ReactNode;
}) {
  const [failure, setFailure] = useState<{ path: string; error: string } | null>(null);
  const reveal = (path: string) => {
    setFailure(null);
    api.revealPath(path).then(
      () => {},
      (e: unknown) => setFailure({ path, error: errorText(e) }),
    );
  };
  return (
    <Notice error>
      <div className="problem">
        <div className="stack">
          <strong>{title}</strong>
          {children}
        </div>
        <div className="inline">
          {file && (
            <Button variant="secondary" onClick={() => reveal(file)}>
              {fileLabel}
            </Button>
          )}
          <Button variant="ghost" onClick={onDismiss}>
            Dismiss
          </Button>
        </div>
      </div>
      {/* Under the buttons, so that they stay where they were clicked. */}
      {failure && <RevealFailureText path={failure.path} error={failure.error} />}
    </Notice>
  );
}

export function DataProblems() {
  const [problems, setProblems] = useState<Problems | null>(null);

  useEffect(() => {
    // Without an answer there is nothing to tell.
    api.dataProblems().then(setProblems, () => {});
  }, []);

  const reset = problems?.settings_reset;
  const damage = problems?.database_damage;
  if (!reset && !damage) return null;
  return (
    <div className="data-problems">
      {reset && (
        <Problem
          title="Your settings could not be read"
          file={reset.copy}
          fileLabel="Show the copy"
          onDismiss={() => setProblems((p) => p && { ...p, settings_reset: null })}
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
          <Details>
            <p>Why it could not be read: {reset.error}</p>
            {reset.copy_error && <p>Why no copy was kept: {reset.copy_error}</p>}
          </Details>
        </Problem>
      )}
      {damage && (
        <Problem
          title="Part of your data could not be read"
          file={damage.file}
          fileLabel="Show the file"
          onDismiss={() => setProblems((p) => p && { ...p, database_damage: null })}
        >
          <p>
            Nolvane's database <span className="path selectable">{damage.file}</span> is damaged:
            what can still be read is shown, and the rest stays in the file as it is. Make a copy
            of the file before you change anything.
          </p>
          <Details>
            <p>What the check of the database found:</p>
            <pre>{damage.problems}</pre>
          </Details>
        </Problem>
      )}
    </div>
  );
}
