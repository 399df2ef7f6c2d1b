// Opens a page of the product's website in the desktop's browser, keeping what went wrong for
// the page to show: a desktop without a working browser must not look like a dead button, and
// the page's address lets the user open it by hand.
import { useRef, useState } from "react";
import { api, errorText } from "../../runtime/client";

export interface WebFailure {
  /** The backend's reason. */
  error: string;
  /** The page's address; none when even that could not be had. */
  address: string | null;
}

export function useOpenWeb(): {
  openWeb(page: string): void;
  failure: WebFailure | null;
  dismiss(): void;
} {
  const [failure, setFailure] = useState<WebFailure | null>(null);
  // Only the newest click's outcome is shown; an older one may end after it.
  const latest = useRef(0);
  const openWeb = (page: string) => {
    const attempt = ++latest.current;
    setFailure(null);
    api.openWeb(page).then(
      () => {},
      async (e: unknown) => {
        const address = await api.webAddress(page).catch(() => null);
        if (attempt === latest.current) setFailure({ error: errorText(e), address });
      },
    );
  };
  const dismiss = () => {
    latest.current += 1;
    setFailure(null);
  };
  return { openWeb, failure, dismiss };
}
