// The choice of microphone, on the Dictation page and in the onboarding, and the device list that
// the Meetings page offers too.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { api, errorText } from "../../runtime/client";
import type { InputDevice } from "../../runtime/types";
import { Notice, Select } from "../blocks";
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

/** Part of the backend's failure when the sound server hangs instead of answering. */
const NO_ANSWER = "the sound server does not answer";

const NO_ANSWER_TEXT =
  "The sound server does not answer, so your microphones cannot be listed. Log out and back in to restart it.";

/** What the page says about a device list that cannot be read. */
function devicesProblemText(failure: string): string {
  return failure.includes(NO_ANSWER) ? NO_ANSWER_TEXT : `The microphones cannot be listed: ${failure}`;
}

export interface InputDevices {
  devices: InputDevice[];
  /** Why the list is empty for good; null unless the read failed. */
  problem: string | null;
}

/** The computer's microphones, read once; a list that cannot be read is empty, and says why. */
export function useInputDevices(): InputDevices {
  const [read, setRead] = useState<InputDevices>({ devices: [], problem: null });
  useEffect(() => {
    let live = true;
    api.listInputDevices().then(
      (devices) => live && setRead({ devices, problem: null }),
      (error) => live && setRead({ devices: [], problem: devicesProblemText(errorText(error)) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return read;
}

/** Why the microphones are missing, under the card that lists them, so that no control moves. */
export function DevicesProblem({ problem }: { problem: string | null }) {
  return problem && <Notice error>{problem}</Notice>;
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
