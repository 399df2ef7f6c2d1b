import { describe, expect, it } from "vitest";
import { percentage } from "../../src/main/blocks";
import { chordText, detectMac, keyLabel } from "../../src/main/platform";
import { isSidebarShortcut } from "../../src/main/wiring";
import { mountPage } from "../../src/runtime/mount";

it("stops a document that has no root element", () => {
  expect(() => mountPage(null)).toThrow("missing #root");
});

describe("platform test", () => {
  it.each([
    ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", true],
    ["", "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", true],
    ["iPhone", "", true],
    ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", false],
    ["Win32", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false],
  ])("%s %s → Mac %s", (platform, agent, mac) => {
    expect(detectMac(platform, agent)).toBe(mac);
  });

  it("labels modifier keys only on a Mac", () => {
    const keys = ["Win", "Alt", "Ctrl", "Shift", "Esc", "Space", "F5", "M"];
    expect(keys.map((k) => keyLabel(k, true))).toEqual([
      "⌘ Cmd", "⌥ Option", "⌃ Control", "⇧ Shift", "Esc", "Space", "F5", "M",
    ]);
    expect(keys.map((k) => keyLabel(k, false))).toEqual(keys);
  });

  it("calls the Win key Super on Linux, in key caps and in running text alike", () => {
    expect(keyLabel("Win", false, true)).toBe("Super");
    expect(keyLabel("Alt", false, true)).toBe("Alt");
    expect(chordText("Ctrl+Win+Space", true)).toBe("Ctrl+Super+Space");
    expect(chordText("Ctrl+Win+Space", false)).toBe("Ctrl+Win+Space");
  });
});

describe("sidebar shortcut", () => {
  it.each<[KeyboardEventInit, boolean]>([
    [{ key: "b", ctrlKey: true }, true],
    [{ key: "b", metaKey: true }, true],
    [{ key: "B", ctrlKey: true }, true],
    [{ key: "B", ctrlKey: true, shiftKey: true }, false],
    [{ key: "b", ctrlKey: true, altKey: true }, false],
    [{ key: "b" }, false],
    [{ key: "n", ctrlKey: true }, false],
  ])("%o → %s", (init, toggles) => {
    expect(isSidebarShortcut(new KeyboardEvent("keydown", init))).toBe(toggles);
  });
});

describe("progress percentage", () => {
  it.each([
    [0.5, 50],
    [0.3333, 33],
    [0.005, 1],
    [1.7, 100],
    [-0.2, 0],
    [0 / 0, 0],
    [5 / 0, 0],
  ])("%d → %d %%", (fraction, pct) => {
    expect(percentage(fraction)).toBe(pct);
  });
});
