// The window's own title strip: the page is drawn under a transparent system title bar, so it
// provides the drag region, the sidebar switch and (off the Mac) the window buttons.
import { Minus, PanelLeftClose, PanelLeftOpen, Square, X } from "lucide-react";
import { useStore } from "zustand";
import { insideShell, windowOperation, type WindowOperation } from "../runtime/bridge";
import { cls } from "./blocks";
import { isMac } from "./platform";
import { uiStore } from "./stores/ui";

const SHORTCUT = isMac ? "⌘B" : "Ctrl+B";

// A refused window operation leaves the window as it is; there is nothing to tell the user.
function act(operation: WindowOperation) {
  return () => void windowOperation(operation).catch(() => {});
}

export function TitleBar() {
  const shell = useStore(uiStore, (s) => s.shell);
  const open = useStore(uiStore, (s) => s.sidebarOpen);
  const label = open ? "Hide the sidebar" : "Show the sidebar";
  const Icon = open ? PanelLeftClose : PanelLeftOpen;

  return (
    <header className={cls("titlebar", isMac && "mac")} data-nv-drag-region="">
      {shell && (
        <button
          type="button"
          className="titlebar-toggle"
          aria-label={label}
          aria-expanded={open}
          title={`${label} (${SHORTCUT})`}
          onClick={() => uiStore.getState().toggleSidebar()}
        >
          <Icon size={17} strokeWidth={1.5} />
        </button>
      )}
      <div className="titlebar-fill" data-nv-drag-region="" />
      {insideShell() && !isMac && (
        <div className="titlebar-buttons">
          <button type="button" aria-label="Minimise" title="Minimise" onClick={act("minimize")}>
            <Minus size={16} strokeWidth={1.5} />
          </button>
          <button
            type="button"
            aria-label="Maximise"
            title="Maximise"
            onClick={act("toggle_maximize")}
          >
            <Square size={13} strokeWidth={1.5} />
          </button>
          <button
            type="button"
            className="close"
            aria-label="Close to tray"
            title="Close to tray"
            onClick={act("close")}
          >
            <X size={17} strokeWidth={1.5} />
          </button>
        </div>
      )}
    </header>
  );
}
