// A settings change whose refusal belongs to the control that made it, not to the page's notice.
import type { Settings } from "../../runtime/types";
import { settingsStore } from "../stores/settings";

/** Saves the patch; a refusal is taken out of the store and returned, null on success. */
export async function saveOrError(patch: Partial<Settings>): Promise<string | null> {
  await settingsStore.getState().update(patch);
  const { error } = settingsStore.getState();
  if (error === null) return null;
  settingsStore.getState().clearError();
  return error;
}
