// Every document renders its page into its "root" element, styled by the shared stylesheet.
import type { ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/styles.css";

export function mountPage(page: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("missing #root");
  createRoot(root).render(page);
}
