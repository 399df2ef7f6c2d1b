// The version and the product's web pages.
import { useEffect, useState } from "react";
import { api } from "../../runtime/client";
import { Button, Card, Logo, Notice, PageHeader } from "../blocks";
import { WebFailureText } from "../components/WebFailure";
import { useOpenWeb } from "../hooks/useOpenWeb";

const LINKS = [
  { label: "Website", page: "home" },
  { label: "Privacy policy", page: "privacy" },
  { label: "Terms of service", page: "terms" },
  { label: "Send feedback", page: "feedback" },
] as const;

export default function AboutPage() {
  const [version, setVersion] = useState<string | null>(null);
  const { openWeb, failure } = useOpenWeb();

  useEffect(() => {
    // Until the backend answers, and for good when it cannot, the version reads "…".
    api.appInfo().then((info) => setVersion(info.version), () => {});
  }, []);

  return (
    <div className="page">
      <PageHeader title="About" />

      <Card>
        <Logo width={220} />
        <p>Speak softly. Write beautifully.</p>
        <p className="small muted">Version {version ?? "…"}</p>
      </Card>

      <Card title="Online">
        <p>
          The website has the latest download, the privacy policy, the terms of service and a form
          for your feedback and ideas.
        </p>
        <div className="inline">
          {LINKS.map(({ label, page }) => (
            <Button key={page} variant="secondary" onClick={() => openWeb(page)}>
              {label}
            </Button>
          ))}
        </div>
        {failure && (
          <Notice error>
            <WebFailureText failure={failure} />
          </Notice>
        )}
      </Card>

      <Card title="Made by Brellwick Ltd">
        <p>
          Nolvane is developed and maintained by Brellwick Ltd. We do not run a server for it, so
          there is no account to create and nothing for us to collect.
        </p>
      </Card>
    </div>
  );
}
