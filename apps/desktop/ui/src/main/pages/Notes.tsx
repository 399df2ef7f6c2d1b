import { PageHeader } from "../blocks";

export default function NotesPage() {
  return (
    <div className="page">
      <PageHeader title="Notes" />
    </div>
  );
}
