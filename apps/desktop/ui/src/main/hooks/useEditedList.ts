import { useEffect, useState } from "react";
import { errorText } from "../../runtime/client";

/**
 * A list the backend keeps, read when the page is first drawn, where every change replies with the
 * whole list, which replaces the shown one. A refused read or change leaves the list as shown and
 * its text in `error`.
 */
export function useEditedList<T>(read: () => Promise<T[]>) {
  const [items, setItems] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  /** Shows the list the request replies with; false when it was refused. */
  const change = async (request: Promise<T[]>): Promise<boolean> => {
    try {
      setItems(await request);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  useEffect(() => {
    void change(read());
  }, []);

  return { items, error, change, clearError: () => setError(null) };
}
