import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTOSAVE_MS, NoteEditor } from "../../src/main/pages/NoteEditor";
import { installFakeBridge } from "../support/fake-bridge.mjs";
import { draw, type Drawn } from "./render";

const NOTE = { id: 1, title: "Plan", body: "one", created_at: 0, updated_at: 0 };

/** Lets the timers run for `ms` and the promises they free settle, inside act(). */
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

/** Types the whole new text into the field, as one input event of the browser's. */
function typeInto(field: HTMLTextAreaElement, value: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  act(() => {
    setValue?.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the note editor as the application ends", () => {
  let drawn: Drawn | undefined;
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    drawn?.unmount();
    drawn = undefined;
  });

  it.each([
    ["a change still waiting for its timer", 100],
    ["a save already on its way", AUTOSAVE_MS],
  ])("keeps %s, saved once, and the end waits for its answer", async (_case, typedAgo) => {
    const fake = installFakeBridge({ hold: ["update_note"] });
    drawn = draw(<NoteEditor note={NOTE} onClose={() => {}} onChanged={() => {}} />);
    await pass(0);
    const body = drawn.container.querySelector<HTMLTextAreaElement>(".note-body");
    if (!body) throw new Error("no note text");
    typeInto(body, "one two");
    await pass(typedAgo);

    let ended = false;
    void fake.end().then(() => (ended = true));
    await pass(0);
    expect(fake.argsOf("update_note")).toEqual([{ id: 1, title: "Plan", body: "one two" }]);
    expect(ended).toBe(false);
    fake.release("update_note");
    await pass(0);
    expect(ended).toBe(true);

    // The timer of the last edit does not save it a second time.
    await pass(2 * AUTOSAVE_MS);
    expect(fake.argsOf("update_note")).toHaveLength(1);
  });
});
