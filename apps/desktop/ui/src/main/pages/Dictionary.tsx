import { PageHeader } from "../blocks";

export default function DictionaryPage() {
  return (
    <div className="page">
      <PageHeader title="Dictionary" />
    </div>
  );
}
