import { PageHeader } from "../blocks";

export default function HistoryPage() {
  return (
    <div className="page">
      <PageHeader title="History" />
    </div>
  );
}
