import { PageHeader } from "../blocks";

export default function MeetingsPage() {
  return (
    <div className="page">
      <PageHeader title="Meetings" />
    </div>
  );
}
