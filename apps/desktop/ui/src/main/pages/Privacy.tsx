import { PageHeader } from "../blocks";

export default function PrivacyPage() {
  return (
    <div className="page">
      <PageHeader title="Privacy" />
    </div>
  );
}
