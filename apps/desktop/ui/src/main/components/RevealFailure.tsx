// A file that no file manager could show: in plain words, with its path to find it by hand, and
// the reason after them.

export function RevealFailureText({ path, error }: { path: string; error: string }) {
  return (
    <div className="stack">
      <strong>No file manager could show the file</strong>
      <p>To open it, find it yourself at:</p>
      <p className="selectable">{path}</p>
      <p className="small muted">{error}</p>
    </div>
  );
}
