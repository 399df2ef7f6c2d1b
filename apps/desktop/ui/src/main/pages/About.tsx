import { PageHeader } from "../blocks";

export default function AboutPage() {
  return (
    <div className="page">
      <PageHeader title="About" />
    </div>
  );
}
