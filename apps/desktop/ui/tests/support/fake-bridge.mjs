// @ts-check
// A stand-in for the shell's injected object, for tests and benchmarks: the backend's commands
// with replies chosen by the test, its events on demand, and a record of everything the page did.
//
// `installFakeBridge` is self-contained (no imports, no outer names) so that a browser test can
// hand it to playwright's `addInitScript` together with its JSON-only options; a jsdom test calls
// it directly. Either way the page finds `window.__nolvane`, and the test steers the fake through
// `window.__fakeBridge` (the returned object).

/**
 * @typedef {{ value: unknown } | { error: unknown }} Reply
 *   What one call answers: a value, or a rejection with the given error value.
 *
 * @typedef {object} FakeBridgeOptions
 * @property {string} [label] The window's label; "main" when absent.
 * @property {Record<string, unknown>} [settings] Keys put over the default settings record.
 * @property {unknown[]} [models] What `list_models` answers; the model commands change the models
 *   of this list as the backend would (a started download is "downloading" until the test
 *   finishes it) and answer null for any other id.
 * @property {unknown[]} [devices] What `list_input_devices` answers.
 * @property {unknown[]} [languages] What `list_languages` answers.
 * @property {Record<string, unknown>} [permissions] Keys put over the permission status that
 *   `permission_status` and `retry_hotkey` answer (everything granted and running by default).
 * @property {boolean} [cloudKey] Whether an API key for the online service is saved at first.
 * @property {Record<string, Reply | Reply[]>} [replies] Replies by command instead of the fake
 *   backend's own: one reply answers every call; a list answers one call with each entry, in
 *   order, and later calls get the fake backend's own answer again.
 * @property {string[]} [hold] Commands whose calls wait until the test releases them.
 * @property {number} [notManaged] How many calls of commands that need the backend's state are
 *   refused with the "not managed" start-up text before the backend is ready.
 * @property {boolean} [persist] Keep the settings in the session's storage, so that a reload of
 *   the page finds what was saved, as with the real backend.
 *
 * @typedef {{ command: string, args: Record<string, unknown> }} Call
 *
 * @typedef {object} FakeBridge
 * @property {Call[]} calls Every command call, in order.
 * @property {string[]} windowOps Every window operation asked for, in order.
 * @property {number} readyCalls How many times the page said that it has drawn what it shows first.
 * @property {(command: string) => Record<string, unknown>[]} argsOf Arguments of each call of one command.
 * @property {(command: string, reply: Reply | Reply[]) => void} setReply
 * @property {(command: string) => void} hold
 * @property {(command: string, index?: number) => number} release Stops holding the command and
 *   answers one of its waiting calls: the oldest, or the one at `index` among them; returns how
 *   many calls still wait.
 * @property {(event: string, payload: unknown) => void} emit Delivers an event to the page.
 * @property {() => Promise<void>} end Tells the page that the application ends, as the shell does:
 *   settles once every listener's returned promise has.
 * @property {(event: string) => number} listenerCount
 * @property {() => Record<string, unknown>} settings The settings the fake backend holds.
 * @property {(patch: Record<string, unknown>) => void} applySettings A change made by the backend
 *   itself: stored, then announced with "settings-changed".
 * @property {(modelId: string, error?: string | null, status?: string) => void} finishDownload
 *   Ends a model's download: no longer downloading, with the status given ("ready" after a
 *   success, as it was after a failure by default), then "model-finished".
 * @property {(patch: Record<string, unknown>) => void} setPermissions Changes what the permission
 *   commands answer from now on.
 */

/**
 * @param {FakeBridgeOptions} [options]
 * @returns {FakeBridge}
 */
export function installFakeBridge(options = {}) {
  const COMMANDS = [
    "get_settings", "save_settings", "list_models", "download_model_cmd", "cancel_download",
    "remove_model", "list_languages", "list_input_devices", "get_dictionary", "upsert_dictionary",
    "remove_dictionary", "get_snippets", "upsert_snippet", "remove_snippet", "get_history",
    "delete_history", "clear_history", "list_notes", "create_note", "update_note", "delete_note",
    "note_versions", "restore_note_version", "app_info", "data_problems", "wipe_all_data",
    "permission_status",
    "open_permission_settings", "retry_hotkey", "shortcut_problems", "shortcut_capture",
    "reveal_path", "open_web", "web_address", "meeting_start", "meeting_stop", "list_meetings",
    "get_meeting", "rename_meeting", "rename_speaker", "delete_meeting", "meeting_markdown_text",
    "export_meeting", "meeting_prompt_start", "meeting_prompt_dismiss", "recorder_resize",
    "summarize_meeting", "cloud_status", "set_cloud_key", "clear_cloud_key",
    "test_cloud_connection", "list_receipts", "clear_receipts",
  ];
  // Commands that work before the backend's state exists.
  const STATELESS = [
    "list_languages", "list_input_devices", "open_permission_settings", "reveal_path", "open_web",
    "web_address", "recorder_resize", "meeting_prompt_start", "meeting_prompt_dismiss",
  ];
  const WINDOW_GRANTS = /** @type {Record<string, string[]>} */ ({
    main: ["minimize", "toggle_maximize", "close", "hide", "show", "set_focus", "start_dragging"],
    recorder: ["start_dragging"],
  });
  const STORAGE_KEY = "nv.fake-bridge";
  // The backend's default settings record.
  const defaults = {
    hotkey: "Ctrl+Alt", hotkey_mode: "hold", input_device: null, meeting_device: null,
    meeting_computer_audio: true, meeting_detect: true, meeting_auto_start: false,
    language: "en", model_id: "moonshine-base-en-int8",
    writing_model_id: "qwen2.5-1.5b-instruct-q4",
    cleanup: { remove_fillers: true, auto_capitalize: true, spoken_punctuation: true,
               trailing_space: false },
    history_enabled: true, model_idle_unload_secs: 1800, min_recording_ms: 300,
    max_recording_secs: 600, theme: "system", start_with_windows: false, show_overlay: true,
    onboarding_done: false, live_transcribe: true, boost_quiet_speech: true, processing: "local",
    cloud: { base_url: "https://api.openai.com/v1", asr_model: "whisper-1",
             llm_model: "gpt-4o-mini", send_dictionary_hints: false, summaries: false },
    shortcuts: { meeting: "Ctrl+Shift+M", note: "Ctrl+Shift+N", snippet: "Ctrl+Shift+S" },
  };

  /** @type {(value: any) => any} */
  const wire = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  /** @returns {Record<string, unknown> | null} */
  function stored() {
    if (!options.persist) return null;
    try {
      const text = sessionStorage.getItem(STORAGE_KEY);
      return text ? JSON.parse(text) : null;
    } catch {
      return null;
    }
  }
  function persist() {
    if (options.persist) sessionStorage.setItem(STORAGE_KEY, JSON.stringify(settings));
  }

  /** @type {Record<string, unknown>} */
  let settings = stored() ?? { ...defaults, ...wire(options.settings ?? {}) };
  /** @type {Record<string, any>[]} */
  const models = wire(options.models ?? []);
  let permissions = {
    platform: "linux", accessibility: true, input_monitoring: true, hotkey_ready: true,
    hotkey_error: null, ...wire(options.permissions ?? {}),
  };
  let cloudKey = options.cloudKey ?? false;
  /** @type {Record<string, Reply | Reply[]>} */
  const replies = {};
  for (const [command, reply] of Object.entries(options.replies ?? {})) setReply(command, reply);
  const held = new Set(options.hold ?? []);
  let notManaged = options.notManaged ?? 0;
  /** @type {Call[]} */
  const calls = [];
  /** @type {string[]} */
  const windowOps = [];
  /** @type {{ command: string, run: () => void }[]} */
  const waiting = [];
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const listeners = new Map();

  /** @param {string} command @param {Reply | Reply[]} reply */
  function setReply(command, reply) {
    replies[command] = Array.isArray(reply) ? [...reply] : reply;
  }

  /** @param {string} event @param {unknown} payload */
  function emit(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(wire(payload));
  }

  /** @param {Record<string, unknown>} next */
  function store(next) {
    const changed = JSON.stringify(next) !== JSON.stringify(settings);
    settings = wire(next);
    persist();
    // As the backend does: a changed record is announced to every window before the reply.
    if (changed) emit("settings-changed", settings);
  }

  /** @param {unknown} id */
  const model = (id) => models.find((m) => m.id === id);

  function cloudStatus() {
    const url = String(/** @type {any} */ (settings.cloud).base_url);
    const host = url.includes("://") ? url.split("://")[1].split("/")[0] : "";
    return { has_key: cloudKey, destination: host, receipts: 0 };
  }

  /**
   * The fake backend's own answer; a thrown text is the command's refusal.
   * @param {string} command @param {Record<string, unknown>} args @returns {unknown}
   */
  function builtIn(command, args) {
    switch (command) {
      case "download_model_cmd": {
        const m = model(args.modelId);
        if (m?.downloading) throw "that model is already downloading";
        if (m) m.downloading = true;
        return null;
      }
      case "remove_model": {
        const m = model(args.modelId);
        if (m?.downloading) throw "cancel the download first";
        if (m) m.status = "missing";
        return null;
      }
      case "list_input_devices":
        return options.devices ?? [];
      case "list_languages":
        return options.languages ?? [];
      case "permission_status":
      case "retry_hotkey":
        return permissions;
      case "cloud_status":
        return cloudStatus();
      case "set_cloud_key":
        if (String(args.key).trim() === "") throw "the key cannot be empty";
        cloudKey = true;
        return cloudStatus();
      case "clear_cloud_key":
        cloudKey = false;
        return cloudStatus();

      case "get_settings":
        return settings;
      case "save_settings":
        store(/** @type {Record<string, unknown>} */ (args.settings));
        return settings;
      case "wipe_all_data":
        store(defaults);
        return settings;
      case "web_address":
        return `https://nolvane.app/${args.page}/`;
      case "app_info":
        return { version: "0.4.0", data_dir: "/home/user/.local/share/Nolvane",
                 models_dir: "/home/user/.local/share/Nolvane/models" };
      case "data_problems":
        return { settings_reset: null, database_damage: null };
      case "list_models":
        return models;
      case "get_dictionary":
      case "get_snippets":
      case "get_history":
      case "list_notes":
      case "list_meetings":
      case "list_receipts":
      case "shortcut_problems":
        return [];
      default:
        return null;
    }
  }

  /** @param {string} command @param {Record<string, unknown>} args @returns {Promise<unknown>} */
  function answer(command, args) {
    const fixed = replies[command];
    const reply = Array.isArray(fixed) ? fixed.shift() : fixed;
    if (!reply) {
      try {
        return Promise.resolve(wire(builtIn(command, args)));
      } catch (refusal) {
        return Promise.reject(refusal);
      }
    }
    if ("error" in reply) return Promise.reject(wire(reply.error));
    return Promise.resolve(wire(reply.value));
  }

  /** @type {FakeBridge} */
  const fake = {
    calls,
    windowOps,
    readyCalls: 0,
    argsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    setReply,
    hold(command) {
      held.add(command);
    },
    release(command, index = 0) {
      held.delete(command);
      const own = waiting.filter((w) => w.command === command);
      const chosen = own[index];
      if (chosen) {
        waiting.splice(waiting.indexOf(chosen), 1);
        chosen.run();
      }
      return waiting.length;
    },
    emit,
    end() {
      const results = [...(listeners.get("app-ending") ?? [])].map((handler) => handler(null));
      return Promise.allSettled(results).then(() => undefined);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    settings: () => wire(settings),
    applySettings(patch) {
      store({ ...settings, ...wire(patch) });
    },
    finishDownload(modelId, error = null, status) {
      const m = model(modelId);
      if (!m) throw new Error(`no model ${modelId} in the fake's list`);
      m.downloading = false;
      m.status = status ?? (error === null ? "ready" : m.status);
      emit("model-finished", { model_id: modelId, error });
    },
    setPermissions(patch) {
      permissions = { ...permissions, ...wire(patch) };
    },
  };

  const label = options.label ?? "main";
  const shell = Object.freeze({
    label,
    /** @param {string} command @param {Record<string, unknown>} [args] */
    invoke(command, args = {}) {
      const sent = wire(args);
      calls.push({ command, args: sent });
      if (!COMMANDS.includes(command)) return Promise.reject(`Command ${command} not found`);
      if (notManaged > 0 && !STATELESS.includes(command)) {
        notManaged -= 1;
        return Promise.reject(
          `state not managed for field \`state\` on command \`${command}\`; ` +
            "the application is still starting",
        );
      }
      if (!held.has(command)) return answer(command, sent);
      return new Promise((resolve, reject) => {
        waiting.push({ command, run: () => answer(command, sent).then(resolve, reject) });
      });
    },
    /** @param {string} event @param {(payload: unknown) => unknown} handler */
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (/** @type {unknown} */ payload) => handler(payload);
      set.add(own);
      return Promise.resolve(() => {
        set.delete(own);
      });
    },
    ready() {
      fake.readyCalls += 1;
      return Promise.resolve(null);
    },
    /** @param {string} operation */
    window(operation) {
      windowOps.push(operation);
      const granted = WINDOW_GRANTS[label] ?? [];
      return granted.includes(operation)
        ? Promise.resolve(null)
        : Promise.reject(`window.${operation} not allowed`);
    },
  });

  Object.defineProperty(window, "__nolvane", { value: shell, configurable: true });
  Object.defineProperty(window, "__fakeBridge", { value: fake, configurable: true });
  return fake;
}
