import { describe, expect, it, vi } from "vitest";
import { EVENTS, useEvent, type EventName } from "../../src/runtime/events";
import { installFakeBridge } from "../support/fake-bridge.mjs";
import { draw, settle } from "./render";

function Listener({ event, onEvent }: { event: EventName; onEvent(payload: unknown): void }) {
  useEvent(event, onEvent);
  return null;
}

describe("useEvent", () => {
  it("hands each payload to the handler of the latest drawing, on one listener", async () => {
    const fake = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const drawn = draw(<Listener event={EVENTS.core} onEvent={first} />);
    await settle();
    drawn.rerender(<Listener event={EVENTS.core} onEvent={second} />);
    await settle();

    fake.emit("core-event", { type: "no_speech" });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ type: "no_speech" });
    expect(fake.listenerCount("core-event")).toBe(1);
    fake.emit("open-page", { page: "notes", intent: null });
    expect(second).toHaveBeenCalledTimes(1);

    drawn.unmount();
    expect(fake.listenerCount("core-event")).toBe(0);
  });

  it("moves to the new event when the name changes", async () => {
    const fake = installFakeBridge();
    const handler = vi.fn();
    const drawn = draw(<Listener event={EVENTS.modelProgress} onEvent={handler} />);
    await settle();
    drawn.rerender(<Listener event={EVENTS.modelFinished} onEvent={handler} />);
    await settle();
    expect(fake.listenerCount("model-progress")).toBe(0);
    expect(fake.listenerCount("model-finished")).toBe(1);
    drawn.unmount();
  });

  it("never delivers to a component removed before its listener was set up", async () => {
    const fake = installFakeBridge();
    const handler = vi.fn();
    // The shell answers `listen` asynchronously: unmounting right after drawing beats it.
    draw(<Listener event={EVENTS.core} onEvent={handler} />).unmount();
    fake.emit("core-event", { type: "no_speech" });
    await settle();
    fake.emit("core-event", { type: "no_speech" });
    expect(handler).not.toHaveBeenCalled();
    expect(fake.listenerCount("core-event")).toBe(0);
  });
});
