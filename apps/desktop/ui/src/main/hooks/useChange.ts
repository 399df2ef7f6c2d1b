import { useEffect, useRef } from "react";

/**
 * Runs the callback after a drawing in which the value differs from the one before; never for the
 * first drawing, which pages handle with their own first read.
 */
export function useChange<T>(value: T, callback: () => void): void {
  const previous = useRef(value);
  useEffect(() => {
    if (Object.is(previous.current, value)) return;
    previous.current = value;
    callback();
  });
}
