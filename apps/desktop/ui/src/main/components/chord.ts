// Key names of a captured chord, taken from the physical key code so that the US-layout position
// decides and not the character the layout produces.

export const MODIFIERS = ["Ctrl", "Shift", "Alt", "Win"] as const;

const NAMED_CODES: Record<string, string> = {
  ControlLeft: "Ctrl",
  ControlRight: "Ctrl",
  ShiftLeft: "Shift",
  ShiftRight: "Shift",
  AltLeft: "Alt",
  AltRight: "Alt",
  MetaLeft: "Win",
  MetaRight: "Win",
  // WebKitGTK still names the Super keys by the codes' former spelling.
  OSLeft: "Win",
  OSRight: "Win",
  Space: "Space",
};

/** The chord key name of a key code, or null for a key that cannot be part of a chord. */
export function keyName(code: string): string | null {
  if (Object.hasOwn(NAMED_CODES, code)) return NAMED_CODES[code];
  const letterOrDigit = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (letterOrDigit) return letterOrDigit[1] ?? letterOrDigit[2];
  if (/^F(?:[1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return null;
}

export function isModifier(name: string): boolean {
  return (MODIFIERS as readonly string[]).includes(name);
}

/** Modifiers first in their fixed order, then the other keys by their text (code-unit order). */
export function orderKeys(keys: Iterable<string>): string[] {
  const all = [...keys];
  const modifiers = MODIFIERS.filter((m) => all.includes(m));
  const others = all.filter((k) => !isModifier(k)).sort();
  return [...modifiers, ...others];
}

/**
 * Whether a chord types text wherever the user writes: a letter, a digit or Space without Ctrl,
 * Alt or Super (Shift only changes what it types). As the dictation shortcut it would start a
 * dictation each time it is typed.
 */
export function typesText(keys: readonly string[]): boolean {
  const held = keys.some((k) => isModifier(k) && k !== "Shift");
  return !held && keys.some((k) => k === "Space" || /^[A-Z0-9]$/.test(k));
}
