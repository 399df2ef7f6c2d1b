import { describe, expect, it } from "vitest";
import type { CoreEvent } from "../../src/runtime/types";
import { promptApp } from "../../src/small/MeetingPrompt";
import { barHeight, BAR_WEIGHTS, INITIAL_PILL, pillView, reducePill, shorten } from "../../src/small/pill";

const recording: CoreEvent = { type: "state", state: "recording" };
const idle: CoreEvent = { type: "state", state: "idle" };
const done = (kind: "pasted" | "typed" | "clipboard_only"): CoreEvent => ({
  type: "done",
  chars: 5,
  outcome: { kind },
  latency_ms: 400,
});

function run(events: CoreEvent[]) {
  return events.reduce(reducePill, INITIAL_PILL);
}

/** The events of one whole dictation ending with the given result. */
function dictation(result: CoreEvent): CoreEvent[] {
  return [recording, { type: "state", state: "transcribing" }, result, idle];
}

describe("status pill", () => {
  it("shows nothing before any event, and nothing during a meeting", () => {
    expect(pillView(INITIAL_PILL)).toBeNull();
    expect(pillView(run([...dictation(done("pasted")), { type: "state", state: "meeting" }]))).toBeNull();
  });

  it("follows a dictation: listening, working, then the result until the next recording", () => {
    const events: CoreEvent[] = [recording, { type: "level", level: 0.5 }];
    expect(pillView(run(events))).toEqual({
      text: "Listening",
      pose: "listening",
      meter: true,
      dots: false,
      level: 0.5,
    });
    events.push({ type: "state", state: "inserting" });
    expect(pillView(run(events))).toMatchObject({ text: "Writing it out", pose: "working", dots: true, meter: false, level: 0 });
    events.push(done("typed"), idle);
    expect(pillView(run(events))).toMatchObject({ text: "Done", pose: "done" });
    events.push({ type: "meeting_progress", meeting_id: 1, segments: 2, elapsed_ms: 10 });
    expect(pillView(run(events))).toMatchObject({ text: "Done", pose: "done" });
  });

  it("picks each list's phrase by the run's dictation count", () => {
    const fifth = run([
      ...dictation(done("pasted")),
      ...dictation(done("pasted")),
      ...dictation(done("clipboard_only")),
      ...dictation(done("pasted")),
      recording,
    ]);
    expect(pillView(fifth)?.text).toBe("Listening");
    expect(pillView(reducePill(reducePill(fifth, done("pasted")), idle))?.text).toBe("Done");

    const texts = (events: CoreEvent[]) => pillView(run(events))?.text;
    expect(texts([...dictation(done("pasted")), ...dictation(done("pasted"))])).toBe("All yours");
    expect(
      texts([...dictation(done("pasted")), ...dictation(done("pasted")), ...dictation(done("clipboard_only"))]),
    ).toBe("Copied. Paste it anywhere");
    expect(texts([recording, recording, { type: "state", state: "transcribing" }])).toBe("Tidying up");
  });

  it("says oops for no speech, a blocked insertion and an error", () => {
    // Before any recording the count is 0 and the first phrase is used.
    expect(pillView(run([{ type: "no_speech" }]))).toMatchObject({ text: "Didn't catch that", pose: "oops" });
    const blocked: CoreEvent = {
      type: "done",
      chars: 3,
      outcome: { kind: "blocked", detail: "a password field has the focus" },
      latency_ms: 10,
    };
    expect(pillView(run(dictation(blocked)))).toMatchObject({ text: "A password field has the focus", pose: "oops" });
    expect(pillView(run([{ type: "error", message: "microphone is busy" }]))?.text).toBe("Microphone is busy");
  });

  it.each([
    [1.7, 1],
    [-0.3, 0],
    [null, 0],
    [0.25, 0.25],
  ])("holds a level of %s at %s", (level, held) => {
    expect(run([recording, { type: "level", level }]).level).toBe(held);
  });

  it("draws the meter's bars from 5 pixels up", () => {
    expect(BAR_WEIGHTS.map((w) => barHeight(0, w))).toEqual([5, 5, 5, 5, 5, 5, 5]);
    expect(BAR_WEIGHTS.map((w) => barHeight(1, w))).toEqual([13, 19, 23, 19, 15, 20, 12]);
  });

  it("shortens a message to 48 characters with an ellipsis, first letter upper case", () => {
    const exact = "x".repeat(48);
    expect(shorten(exact)).toBe(`X${"x".repeat(47)}`);
    const long = "y".repeat(60);
    expect(shorten(long)).toBe(`Y${"y".repeat(46)}…`);
    expect(Array.from(shorten(long))).toHaveLength(48);
    expect(shorten("")).toBe("");
  });
});

describe("meeting bubble address", () => {
  it.each([
    ["?app=Zoom", "Zoom"],
    ["?app=Microsoft%20Teams", "Microsoft Teams"],
    ["?app=R%26D%20%23sync", "R&D #sync"],
    ["", "A meeting"],
  ])("%s names %s", (search, name) => {
    expect(promptApp(search)).toBe(name);
  });
});
