import { useEffect, useState } from "react";

/**
 * A list read once, when the component is first drawn: empty until the reply, and for good when
 * the read fails (the page then offers only what it has without the list).
 */
export function useListOnce<T>(read: () => Promise<T[]>): T[] {
  const [list, setList] = useState<T[]>([]);
  useEffect(() => {
    let live = true;
    read().then(
      (items) => live && setList(items),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return list;
}
