// The main window: the title strip over the splash, the onboarding or the settings shell.
import { useStore } from "zustand";
import { DataProblems } from "./components/DataProblems";
import { Onboarding } from "./onboarding/Onboarding";
import { Shell } from "./Shell";
import { Splash } from "./Splash";
import { platformStore } from "./stores/platform";
import { settingsStore } from "./stores/settings";
import { TitleBar } from "./TitleBar";
import {
  useBackendEvents,
  useContentFocus,
  useReadyToShow,
  useSidebarShortcut,
  useTextSize,
  useTheme,
} from "./wiring";

function Body() {
  const settings = useStore(settingsStore, (s) => s.settings);
  // Drawn once the platform is known too, so that no text of another platform flashes by.
  const platformKnown = useStore(platformStore, (s) => s.known);
  const failed = useStore(settingsStore, (s) => s.error !== null);
  useReadyToShow((settings !== null && platformKnown) || failed);
  if (!settings || !platformKnown) return <Splash />;
  if (!settings.onboarding_done) return <Onboarding />;
  return <Shell />;
}

export function App() {
  useBackendEvents();
  useTheme();
  useTextSize();
  useSidebarShortcut();
  useContentFocus();

  return (
    <>
      <TitleBar />
      <DataProblems />
      <Body />
    </>
  );
}
