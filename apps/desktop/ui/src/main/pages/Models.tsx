// The models of the catalogue in their three groups, each with its card.
import { useEffect } from "react";
import { useStore } from "zustand";
import { Notice, PageHeader } from "../blocks";
import { ModelCard } from "../components/ModelCard";
import { modelsStore } from "../stores/models";

export default function ModelsPage() {
  const models = useStore(modelsStore, (s) => s.models);
  const speech = models.filter((m) => m.kind === "speech");
  const writing = models.filter((m) => m.kind === "writing");
  const speaker = models.filter((m) => m.kind === "speaker");

  // A model put into the models folder by hand shows up the next time the page is opened.
  useEffect(() => {
    void modelsStore.getState().refresh();
  }, []);

  return (
    <div className="page">
      <PageHeader
        title="Models"
        subtitle="Voice recognition and the writing assistant. Download once, use offline."
      />
      <Notice>
        Downloading a model is the only time Nolvane uses the internet unless you connect your own
        online service. Files are checked against a fingerprint so a damaged download is never
        used. Bigger models understand you better but take longer.
      </Notice>
      <h2 className="group-title">Speech recognition</h2>
      {speech.map((m) => (
        <ModelCard key={m.id} model={m} />
      ))}
      {writing.length > 0 && (
        <>
          <h2 className="group-title">Writing assistant</h2>
          <p className="small muted">
            Optional. Writes better meeting summaries and action items. Without it you still get
            an instant summary picked from the text.
          </p>
          {writing.map((m) => (
            <ModelCard key={m.id} model={m} />
          ))}
        </>
      )}
      {speaker.length > 0 && (
        <>
          <h2 className="group-title">Speaker labels</h2>
          <p className="small muted">
            Optional. Lets a meeting transcript say who spoke (Speaker 1, Speaker 2, and so on)
            when you also record the other people.
          </p>
          {speaker.map((m) => (
            <ModelCard key={m.id} model={m} />
          ))}
        </>
      )}
    </div>
  );
}
