// The window's own title strip: the page is drawn under a transparent system title bar, so it
// provides the drag region, the sidebar switch and (off the Mac) the window buttons.
import { Minus, PanelLeftClose, PanelLeftOpen, Square, X } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { useStore } from "zustand";
import { insideShell, windowOperation, type WindowOperation } from "../runtime/bridge";
import { cls } from "./blocks";
import { isMac } from "./platform";
import { uiStore } from "./stores/ui";

const SHORTCUT = isMac ? "⌘B" : "Ctrl+B";

interface WindowButtonProps {
  /** Also the button's tooltip. */
  label: string;
  operation: WindowOperation;
  className?: string;
  children: ReactNode;
}

// Like a system title bar, the strip's buttons never take the focus from the page: a window
// closed or minimised with the mouse comes back with the keys where they were.
const keepFocus = (e: MouseEvent) => e.preventDefault();

// A refused window operation leaves the window as it is; there is nothing to tell the user.
function WindowButton({ label, operation, className, children }: WindowButtonProps) {
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      title={label}
      onMouseDown={keepFocus}
      onClick={() => void windowOperation(operation).catch(() => {})}
    >
      {children}
    </button>
  );
}

// A window closed or minimised with one of the strip's buttons goes away under the pointer and
// hears nothing of it leaving: it would come back with that button lit. While hidden, the strip
// comes to rest, and wakes when the pointer really moves over it again. WebKit also sends moves
// of its own where the pointer last was, even to a hidden window (after a change of style): a
// move to the same spot, or while hidden, wakes nothing.
function useResting() {
  const [resting, setResting] = useState(false);
  const last = useRef("");
  useEffect(() => {
    const hidden = () => {
      if (document.hidden) setResting(true);
    };
    document.addEventListener("visibilitychange", hidden);
    return () => document.removeEventListener("visibilitychange", hidden);
  }, []);
  const onPointerMove = (e: PointerEvent) => {
    const spot = `${e.screenX},${e.screenY}`;
    const moved = spot !== last.current;
    last.current = spot;
    if (resting && moved && !document.hidden) setResting(false);
  };
  return { resting, onPointerMove };
}

export function TitleBar() {
  const shell = useStore(uiStore, (s) => s.shell);
  const open = useStore(uiStore, (s) => s.sidebarOpen);
  const label = open ? "Hide the sidebar" : "Show the sidebar";
  const Icon = open ? PanelLeftClose : PanelLeftOpen;
  const { resting, onPointerMove } = useResting();

  return (
    <header
      className={cls("titlebar", isMac && "mac", resting && "resting")}
      data-nv-drag-region=""
      onPointerMove={onPointerMove}
    >
      {shell && (
        <button
          type="button"
          className="titlebar-toggle"
          aria-label={label}
          aria-expanded={open}
          title={`${label} (${SHORTCUT})`}
          onMouseDown={keepFocus}
          onClick={() => uiStore.getState().toggleSidebar()}
        >
          <Icon size={17} strokeWidth={1.5} />
        </button>
      )}
      <div className="titlebar-fill" data-nv-drag-region="" />
      {insideShell() && !isMac && (
        <div className="titlebar-buttons">
          <WindowButton label="Minimise" operation="minimize">
            <Minus size={16} strokeWidth={1.5} />
          </WindowButton>
          <WindowButton label="Maximise" operation="toggle_maximize">
            <Square size={13} strokeWidth={1.5} />
          </WindowButton>
          <WindowButton label="Close to tray" operation="close" className="close">
            <X size={17} strokeWidth={1.5} />
          </WindowButton>
        </div>
      )}
    </header>
  );
}
