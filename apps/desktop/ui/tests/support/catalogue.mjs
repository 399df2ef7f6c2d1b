// @ts-check
// A small model catalogue in the form `list_models` answers, for the whole-page tests.

/**
 * @param {{ id: string, name: string, kind: string, size_mb: number } & Record<string, unknown>} row
 */
function model(row) {
  return {
    multilingual: false, languages: ["en"], speed: "fast", quality: "good", license: "MIT",
    note: "", status: "missing", downloading: false, ...row,
  };
}

/** The default settings choose the first speech model and the writing model. */
export const SPEECH_EN = model({
  id: "moonshine-base-en-int8", name: "Moonshine Base", kind: "speech", size_mb: 274,
});
export const SPEECH_EU = model({
  id: "parakeet-v3-eu-int8", name: "Parakeet v3", kind: "speech", size_mb: 640,
  multilingual: true, languages: ["en", "de", "fr", "es", "it"], speed: "fast", quality: "best",
  note: "Recommended",
});
export const SPEECH_ANY = model({
  id: "qwen3-asr-1.7b-int8", name: "Qwen3 ASR", kind: "speech", size_mb: 2100,
  multilingual: true, languages: ["auto"], speed: "slow", quality: "best",
});
export const WRITING = model({
  id: "qwen2.5-1.5b-instruct-q4", name: "Writing assistant", kind: "writing", size_mb: 1100,
  languages: ["auto"], multilingual: true,
});
export const SPEAKER = model({
  id: "speaker-labels", name: "Speaker labels", kind: "speaker", size_mb: 38,
  languages: ["auto"], multilingual: true,
});

/**
 * The catalogue with some rows changed, by id.
 * @param {Record<string, Record<string, unknown>>} [changes]
 */
export function catalogue(changes = {}) {
  return [SPEECH_EN, SPEECH_EU, SPEECH_ANY, WRITING, SPEAKER].map((m) => ({
    ...m,
    ...(changes[m.id] ?? {}),
  }));
}
