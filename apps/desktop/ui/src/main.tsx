import { App } from "./main/App";
import { modelsStore } from "./main/stores/models";
import { platformStore } from "./main/stores/platform";
import { settingsStore } from "./main/stores/settings";
import { mountPage } from "./runtime/mount";

// Asked for before the first drawing, so that the backend's answer and the drawing overlap.
void settingsStore.getState().load();
void modelsStore.getState().refresh();
void platformStore.getState().load();
mountPage(<App />);
