// The Models page's explanations that are not true everywhere: what a download is checked
// against, and what the writing models are used for.
import { Notice } from "../blocks";
import { useLinux } from "../stores/platform";

/** Files of the built-in catalogue with a published SHA-256 digest, and all its files. */
export const CATALOGUE_FILES = { byDigest: 13, all: 51 };

export function DownloadNotice() {
  const linux = useLinux();
  const { byDigest, all } = CATALOGUE_FILES;
  return linux ? (
    <Notice>
      Downloading a model is the only time Nolvane uses the internet unless you connect your own
      online service. Each downloaded file is checked before it is used: {byDigest} of the {all}{" "}
      files in the catalogue against their SHA-256 fingerprint, the other {all - byDigest} by their
      exact size only, as no fingerprint is published for them. Bigger models understand you
      better but take longer.
    </Notice>
  ) : (
    <Notice>
      Downloading a model is the only time Nolvane uses the internet unless you connect your own
      online service. Files are checked against a fingerprint so a damaged download is never
      used. Bigger models understand you better but take longer.
    </Notice>
  );
}

export function WritingModelsNote() {
  const linux = useLinux();
  return (
    <p className="small muted">
      {linux
        ? "Meeting summaries do not use these models yet: a summary is picked from the meeting's text, or written by your online service if you allow it on the Online mode page."
        : "Optional. Writes better meeting summaries and action items. Without it you still get an instant summary picked from the text."}
    </p>
  );
}
