// The settings shell: the sidebar with the pages and the content area showing one of them.
import { MessageSquare } from "lucide-react";
import { useEffect } from "react";
import { useStore } from "zustand";
import { Button, cls, Logo } from "./blocks";
import { WebFailureText } from "./components/WebFailure";
import { useOpenWeb } from "./hooks/useOpenWeb";
import { PAGES } from "./pages";
import { navStore } from "./stores/nav";
import { uiStore } from "./stores/ui";

function Sidebar({ open }: { open: boolean }) {
  const current = useStore(navStore, (s) => s.page);
  const { openWeb, failure, dismiss } = useOpenWeb();
  return (
    <aside className="sidebar" inert={!open} aria-hidden={!open}>
      <div className="brand">
        <Logo width={150} />
      </div>
      <nav className="nav" aria-label="Settings">
        {PAGES.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            aria-current={id === current ? "page" : undefined}
            onClick={() => navStore.getState().go(id)}
          >
            <Icon size={18} strokeWidth={1.5} />
            {label}
          </button>
        ))}
      </nav>
      <div className="sidebar-foot">
        <button
          type="button"
          className="feedback-btn"
          onClick={() => openWeb("feedback")}
        >
          <MessageSquare size={16} strokeWidth={1.5} />
          Send feedback
        </button>
        {/* Beside the button, over the content's foot: nothing in the sidebar moves. */}
        {failure && (
          <div className="small sidebar-error" role="alert">
            <WebFailureText failure={failure} />
            <Button variant="ghost" onClick={dismiss}>
              Dismiss
            </Button>
          </div>
        )}
      </div>
    </aside>
  );
}

export function Shell() {
  const open = useStore(uiStore, (s) => s.sidebarOpen);
  const page = useStore(navStore, (s) => s.page);
  const Page = (PAGES.find((p) => p.id === page) ?? PAGES[0]).Page;

  useEffect(() => {
    uiStore.getState().setShell(true);
    return () => uiStore.getState().setShell(false);
  }, []);

  return (
    <div className={cls("shell", !open && "collapsed")}>
      <Sidebar open={open} />
      {/* Keyed by page so that each page starts at the top and plays its entry again. */}
      <main className="content" key={page} tabIndex={-1} data-nv-content="">
        <Page />
      </main>
    </div>
  );
}
