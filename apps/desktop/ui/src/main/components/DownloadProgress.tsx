// How far a model's download has come, from its last progress report, and what went wrong when
// it failed.
import { formatSize } from "../../runtime/format";
import type { ModelProgress } from "../../runtime/types";
import { Details, Notice, ProgressBar } from "../blocks";
import type { ModelProblem } from "../stores/models";

/** The line under the bar: the bytes so far, or that a failed attempt is about to be made again. */
export function progressText(progress?: ModelProgress): string {
  if (!progress) return "Starting…";
  const { retry } = progress;
  if (retry) {
    const why = retry.unreachable ? "No connection" : "The download stopped";
    return `${why} — trying again (${retry.attempt} of ${retry.attempts})…`;
  }
  return `${formatSize(progress.bytes_done)} of ${formatSize(progress.bytes_total)}`;
}

export function DownloadProgress({ name, progress }: { name: string; progress?: ModelProgress }) {
  const fraction = progress ? progress.bytes_done / progress.bytes_total : 0;
  return (
    <div className="stack download">
      <ProgressBar label={`Downloading ${name}`} fraction={fraction} />
      <span className="small muted">{progressText(progress)}</span>
    </div>
  );
}

/** A failed download or removal; a computer that reached no server is told what to do first. */
export function ModelProblemNotice({ problem }: { problem: ModelProblem }) {
  if (!problem.unreachable) return <Notice error>{problem.text}</Notice>;
  return (
    <Notice error>
      <div className="stack">
        <p>
          Could not download: this computer is not connected to the internet, or the download
          server cannot be reached. Check the connection and try again.
        </p>
        <Details>{problem.text}</Details>
      </div>
    </Notice>
  );
}
