// How far a model's download has come, from its last progress report.
import { formatSize } from "../../runtime/format";
import type { ModelProgress } from "../../runtime/types";
import { ProgressBar } from "../blocks";

export function DownloadProgress({ name, progress }: { name: string; progress?: ModelProgress }) {
  const fraction = progress ? progress.bytes_done / progress.bytes_total : 0;
  return (
    <div className="stack download">
      <ProgressBar label={`Downloading ${name}`} fraction={fraction} />
      <span className="small muted">
        {progress
          ? `${formatSize(progress.bytes_done)} of ${formatSize(progress.bytes_total)}`
          : "Starting…"}
      </span>
    </div>
  );
}
