// The models of the catalogue in their three groups, each with its card.
import { useEffect } from "react";
import { useStore } from "zustand";
import { PageHeader } from "../blocks";
import { ModelCard } from "../components/ModelCard";
import { DownloadNotice, WritingModelsNote } from "../components/ModelsTexts";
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
      <DownloadNotice />
      <h2 className="group-title">Speech recognition</h2>
      {speech.map((m) => (
        <ModelCard key={m.id} model={m} />
      ))}
      {writing.length > 0 && (
        <>
          <h2 className="group-title">Writing assistant</h2>
          <WritingModelsNote />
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
