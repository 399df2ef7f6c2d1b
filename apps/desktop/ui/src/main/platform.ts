// The platform test that picks a few texts and controls, and the key labels of chords.

export function detectMac(platform: string, userAgent: string): boolean {
  return /mac|iphone|ipad/i.test(`${platform} ${userAgent}`);
}

export const isMac = detectMac(navigator.platform ?? "", navigator.userAgent);

const MAC_KEY_LABELS: Record<string, string> = {
  Win: "⌘ Cmd",
  Alt: "⌥ Option",
  Ctrl: "⌃ Control",
  Shift: "⇧ Shift",
  Esc: "Esc",
};

/** The name a key goes by on this desktop: Linux desktops call the Win key Super. */
function keyName(name: string, linux: boolean): string {
  return linux && name === "Win" ? "Super" : name;
}

/** How a chord's key name is shown: a Mac relabels the modifiers, Linux names the Win key Super. */
export function keyLabel(name: string, mac: boolean = isMac, linux: boolean = false): string {
  return (mac && MAC_KEY_LABELS[name]) || keyName(name, linux);
}

/** A chord text as a person reads it in running text; the stored text keeps "Win". */
export function chordText(chord: string, linux: boolean): string {
  return chord
    .split("+")
    .map((name) => keyName(name, linux))
    .join("+");
}
