import { PageHeader } from "../blocks";

export default function ModelsPage() {
  return (
    <div className="page">
      <PageHeader title="Models" />
    </div>
  );
}
