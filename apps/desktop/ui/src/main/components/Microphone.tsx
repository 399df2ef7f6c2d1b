// The choice of microphone, on the Dictation page and in the onboarding.
import { useStore } from "zustand";
import { api } from "../../runtime/client";
import type { InputDevice } from "../../runtime/types";
import { Notice, Select } from "../blocks";
import { useListOnce } from "../hooks/useListOnce";
import { isMac } from "../platform";
import { useLinux } from "../stores/platform";
import { settingsStore } from "../stores/settings";

const MICROPHONE_HINT = isMac
  ? "If nothing is heard, open System Settings, Privacy & Security, Microphone, and allow Nolvane."
  : "If nothing is heard, check system settings, Privacy & security, Microphone, and allow desktop apps to use the microphone.";

// A Linux desktop has no privacy switch for the microphone; the input is chosen in its sound
// settings.
const LINUX_MICROPHONE_HINT =
  "If nothing is heard, choose your microphone as the input device in your desktop's sound settings, and check that it is not muted there.";

/** What to do when nothing is heard, for the platform in use. */
export function MicrophoneHint() {
  const linux = useLinux();
  return <Notice>{linux ? LINUX_MICROPHONE_HINT : MICROPHONE_HINT}</Notice>;
}

/** Stands for the system's default microphone, which the settings keep as no device. */
const SYSTEM_DEFAULT = "__default__";

/** The computer's microphones, read once; a list that cannot be read is empty. */
export function useInputDevices(): InputDevice[] {
  return useListOnce(api.listInputDevices);
}

export function MicrophoneSelect({ devices }: { devices: InputDevice[] }) {
  const device = useStore(settingsStore, (s) => s.settings?.input_device ?? null);
  const options = [
    { value: SYSTEM_DEFAULT, label: "System default" },
    ...devices.map((d) => ({ value: d.id, label: d.name })),
  ];
  return (
    <Select
      label="Microphone"
      value={device ?? SYSTEM_DEFAULT}
      options={options}
      onChange={(value) =>
        void settingsStore.getState().update({ input_device: value === SYSTEM_DEFAULT ? null : value })
      }
    />
  );
}
