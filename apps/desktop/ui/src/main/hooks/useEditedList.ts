import { useEffect, useState } from "react";
import { errorText } from "../../runtime/client";

/**
 * A list the backend keeps, read when the page is first drawn, where every change replies with the
 * whole list, which replaces the shown one. A refused read or change leaves the list as shown; a
 * refused read's text is in `readError`, a refused change's is the caller's to show beside the
 * control that asked for it.
 */
export function useEditedList<T>(read: () => Promise<T[]>) {
  const [items, setItems] = useState<T[] | null>(null);
  const [readError, setReadError] = useState<string | null>(null);

  /** Shows the list the request replies with; the refusal's text, or null when it went through. */
  const change = async (request: Promise<T[]>): Promise<string | null> => {
    try {
      setItems(await request);
      return null;
    } catch (e) {
      return errorText(e);
    }
  };

  useEffect(() => {
    void change(read()).then(setReadError);
  }, []);

  return { items, readError, change };
}
