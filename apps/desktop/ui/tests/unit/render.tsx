// Draws a component into a detached element, with act() around every step.
import type { ReactNode } from "react";
import { act } from "react";
import { createRoot } from "react-dom/client";

export interface Drawn {
  container: HTMLElement;
  rerender(node: ReactNode): void;
  unmount(): void;
}

export function draw(node: ReactNode): Drawn {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  act(() => root.render(node));
  return {
    container,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}
