import { PageHeader } from "../blocks";

export default function SnippetsPage() {
  return (
    <div className="page">
      <PageHeader title="Snippets" />
    </div>
  );
}
