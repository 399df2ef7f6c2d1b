// The only module that touches the shell's injected object. Everything else reaches the backend
// and the window through these functions.

/** Operations the shell performs on this page's own window, checked against its label. */
export type WindowOperation =
  | "minimize"
  | "toggle_maximize"
  | "close"
  | "hide"
  | "show"
  | "set_focus"
  | "start_dragging";

export interface NolvaneShell {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The shell waits for a promise that a handler returns only where an event says so. */
  listen(event: string, handler: (payload: unknown) => unknown): Promise<() => void>;
  window(operation: string): Promise<null>;
  /** The page has drawn what it shows first; a window that appears only once drawn waits for it. */
  ready(): Promise<null>;
}

declare global {
  interface Window {
    __nolvane?: NolvaneShell;
  }
}

/** What a page sees when it is opened outside the application (a plain browser). */
const NO_SHELL = "the application shell is not available";

function shell(): NolvaneShell | undefined {
  return typeof window === "undefined" ? undefined : window.__nolvane;
}

/** True when the page runs inside the application's own window. */
export function insideShell(): boolean {
  return shell() !== undefined;
}

/** Sends one backend command; rejects with the shell's error value unchanged. */
export function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const s = shell();
  return s ? s.invoke(command, args) : Promise.reject(NO_SHELL);
}

/** Listens to a backend event; resolves with the function that stops listening. */
export function listen(event: string, handler: (payload: unknown) => unknown): Promise<() => void> {
  const s = shell();
  return s ? s.listen(event, handler) : Promise.reject(NO_SHELL);
}

/** Tells the shell that the page has drawn what it shows first. Nothing is lost when it cannot be told. */
export function pageReady(): void {
  void shell()?.ready().catch(() => {});
}

/** Asks the shell to act on this page's window. */
export function windowOperation(operation: WindowOperation): Promise<null> {
  const s = shell();
  return s ? s.window(operation) : Promise.reject(NO_SHELL);
}
