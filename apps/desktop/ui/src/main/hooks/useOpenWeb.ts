// Opens a page of the product's website in the desktop's browser, keeping the failure's text
// for the page to show: a desktop without a working browser must not look like a dead button.
import { useState } from "react";
import { api, errorText } from "../../runtime/client";

export function useOpenWeb(): { openWeb(page: string): void; error: string | null } {
  const [error, setError] = useState<string | null>(null);
  const openWeb = (page: string) => {
    setError(null);
    api.openWeb(page).then(
      () => {},
      (e: unknown) => setError(errorText(e)),
    );
  };
  return { openWeb, error };
}
