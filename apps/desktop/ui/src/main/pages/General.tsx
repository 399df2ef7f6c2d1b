import { PageHeader } from "../blocks";

export default function GeneralPage() {
  return (
    <div className="page">
      <PageHeader title="General" />
    </div>
  );
}
