import { describe, expect, it } from "vitest";
import { keyName, orderKeys } from "../../src/main/components/chord";
import { languageAdvice, supportsLanguage } from "../../src/main/components/LanguageModelNotice";
import { modelHint } from "../../src/main/components/ModelCard";
import { unreachableText } from "../../src/main/components/unreachable";
import { serviceHost } from "../../src/main/pages/Online";
import type { ModelRow } from "../../src/runtime/types";

describe("chord keys", () => {
  it.each([
    ["ControlRight", "Ctrl"],
    ["ShiftLeft", "Shift"],
    ["AltRight", "Alt"],
    ["MetaRight", "Win"],
    ["OSLeft", "Win"],
    ["OSRight", "Win"],
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["F1", "F1"],
    ["F24", "F24"],
    ["Space", "Space"],
    ["F25", null],
    ["F0", null],
    ["Escape", null],
    ["Numpad1", null],
    ["Minus", null],
    ["Key", null],
    ["constructor", null],
  ])("%s → %s", (code, name) => {
    expect(keyName(code)).toBe(name);
  });

  it("puts the modifiers first in their order, then the other keys by their text", () => {
    expect(orderKeys(["Space", "Win", "A", "Alt", "Ctrl", "Shift"])).toEqual([
      "Ctrl", "Shift", "Alt", "Win", "A", "Space",
    ]);
    // Code-unit order: digits before letters, "F10" before "F2".
    expect(orderKeys(["F2", "F10", "B", "1"])).toEqual(["1", "B", "F10", "F2"]);
  });
});

function model(row: Partial<ModelRow> & Pick<ModelRow, "id">): ModelRow {
  return {
    name: row.id, kind: "speech", multilingual: false, languages: ["en"], size_mb: 100,
    speed: "fast", quality: "good", license: "MIT", note: "", status: "missing",
    downloading: false, ...row,
  };
}

describe("language check", () => {
  const english = model({ id: "en-only", name: "English Only" });
  const anyLanguage = model({ id: "any", multilingual: true, languages: ["auto"] });
  const listed = model({ id: "listed", multilingual: true, languages: ["en", "de"] });

  it.each<[ModelRow, string | null, boolean]>([
    [english, "en", true],
    [english, "de", false],
    [english, null, false],
    [anyLanguage, "ja", true],
    [anyLanguage, null, true],
    [listed, "de", true],
    [listed, "ja", false],
    [model({ id: "odd", multilingual: true, languages: ["auto", "en"] }), "ja", false],
  ])("%o with %s → %s", (m, language, supported) => {
    expect(supportsLanguage(m, language)).toBe(supported);
  });

  it("prefers an installed speech model in list order over a download", () => {
    const models = [
      english,
      model({ id: "writer", kind: "writing", languages: ["auto"], status: "ready" }),
      model({ id: "partial", languages: ["de"], status: "incomplete" }),
      model({ id: "first", languages: ["de"], status: "ready" }),
      model({ id: "second", languages: ["de"], status: "ready" }),
      model({ id: "parakeet-v3-eu-int8", multilingual: true, languages: ["de"] }),
    ];
    const advice = languageAdvice(models, "en-only", "de");
    expect(advice?.replacement?.id).toBe("first");
    expect(advice?.suggestion?.id).toBe("parakeet-v3-eu-int8");
    expect(languageAdvice(models, "unknown", "de")).toBeNull();
    expect(languageAdvice(models, "first", "de")).toBeNull();
  });

  it("suggests the widest model when the European one cannot help or is not listed", () => {
    const widest = model({ id: "qwen3-asr-1.7b-int8", multilingual: true, languages: ["auto"] });
    const european = model({ id: "parakeet-v3-eu-int8", multilingual: true, languages: ["de"] });
    expect(languageAdvice([english, european, widest], "en-only", "ja")?.suggestion).toBe(widest);
    expect(languageAdvice([english, european, widest], "en-only", null)?.suggestion).toBe(widest);
    expect(languageAdvice([english], "en-only", "de")?.suggestion).toBeUndefined();
  });
});

it.each([
  [model({ id: "a", note: "Fastest", multilingual: true }), false, "Fastest · Many languages · 100 MB · speed fast · accuracy good"],
  [model({ id: "b", kind: "writing" }), false, "Summaries and edits · 100 MB · speed fast · accuracy good"],
  // Nothing on Linux loads a writing model.
  [model({ id: "b", kind: "writing" }), true, "Not used yet · 100 MB · speed fast · accuracy good"],
  [model({ id: "c", kind: "speaker", note: "New" }), false, "New · Tells the people in a meeting apart · 100 MB"],
])("model hint %#", (m, linux, hint) => {
  expect(modelHint(m, linux)).toBe(hint);
});

it.each([
  ["https://api.openai.com/v1", "api.openai.com"],
  ["http://192.168.1.20:8000/api/", "192.168.1.20:8000"],
  ["https://host.lan", "host.lan"],
  // Only the lower-case schemes are taken off.
  ["HTTPS://Host/v1", "HTTPS:"],
  ["ftp://files/v1", "ftp:"],
  ["https://", ""],
])("service host of %s → %s", (url, host) => {
  expect(serviceHost(url)).toBe(host);
});

describe("when the online service is unreachable", () => {
  const chosen = model({ id: "base", name: "Base (recommended for Apple silicon)" });
  const writer = model({ id: "writer", kind: "writing", status: "ready" });
  const other = model({ id: "other", status: "ready" });

  it.each<[string, ModelRow | undefined, ModelRow[], string]>([
    [
      "the chosen model installed",
      { ...chosen, status: "ready" },
      [],
      "If the service is unreachable, dictation continues on this computer with Base.",
    ],
    [
      "another speech model installed",
      chosen,
      [chosen, writer, other],
      "If the service is unreachable, nothing you say is turned into text: the speech model in use, Base, is not installed. Choose one that is on the Models page.",
    ],
    [
      "no speech model installed",
      { ...chosen, status: "incomplete" },
      [chosen, writer],
      "If the service is unreachable, nothing you say is turned into text: no speech model is installed on this computer. Download one on the Models page to keep dictating offline.",
    ],
    [
      "a list that does not hold the chosen model",
      undefined,
      [other],
      "If the service is unreachable, dictation continues on this computer only with an installed speech model (see Models).",
    ],
  ])("says what holds with %s", (_, listed, models, text) => {
    expect(unreachableText(listed, models, true)).toBe(text);
  });
});
