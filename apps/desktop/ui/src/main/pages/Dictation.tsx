import { PageHeader } from "../blocks";

export default function DictationPage() {
  return (
    <div className="page">
      <PageHeader title="Dictation" />
    </div>
  );
}
