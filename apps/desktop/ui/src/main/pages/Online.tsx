import { PageHeader } from "../blocks";

export default function OnlinePage() {
  return (
    <div className="page">
      <PageHeader title="Online mode" />
    </div>
  );
}
