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

/** How a chord's key name is shown; only a Mac relabels keys. */
export function keyLabel(name: string, mac: boolean = isMac): string {
  return (mac && MAC_KEY_LABELS[name]) || name;
}
