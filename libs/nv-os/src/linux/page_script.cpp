/*
 * Builds the JavaScript that links a web page to the native shell. `page_script` gives the bridge,
 * which defines `__nolvane` for the page's own calls and `__nolvane_deliver` for events coming
 * from the shell. The two event functions produce text that calls the latter, so the bridge must
 * have run in the page before that text does. They differ in whether the promise of the listeners'
 * work is discarded or returned.
 */
#include "page_script.hpp"

#include <nlohmann/json.hpp>

namespace nv::os::linux_shell {

namespace {

// Every message to the shell is one JSON text; every answer is {"ok": value} or {"err": text}.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const label = __LABEL__;
  const channel = window.webkit.messageHandlers.nolvane;
  const post = (message) =>
    channel.postMessage(JSON.stringify(message)).then((answer) => {
      const reply = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
      return reply.ok;
    });
  const listeners = new Map();
  const listen = (event, handler) => {
    event = String(event);
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    const entry = { handler };
    handlers.add(entry);
    // The shell counts listeners per event, so each one that ends says so once.
    const stop = () => {
      if (!handlers.delete(entry)) return false;
      if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
      return true;
    };
    return post({ kind: "listen", event }).then(
      () => () => {
        if (stop()) post({ kind: "unlisten", event }).catch(() => {});
      },
      (error) => {
        stop();
        throw error;
      },
    );
  };
  // Settles once every listener has: a listener may return a promise of work the event asks for.
  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    const results = [];
    for (const { handler } of handlers ? [...handlers] : []) {
      try {
        results.push(Promise.resolve(handler(payload)).catch((error) => console.error(error)));
      } catch (error) {
        console.error(error);
      }
    }
    return Promise.all(results).then(() => undefined);
  };
  const shell = Object.freeze({
    label,
    invoke: (command, args = {}) => post({ kind: "invoke", name: String(command), args }),
    listen,
    window: (operation) => post({ kind: "window", operation: String(operation) }),
    // The page has drawn what it shows first: laid out, with its fonts.
    ready: () => {
      void document.documentElement.offsetHeight;
      return document.fonts.ready.then(() => post({ kind: "ready" }));
    },
  });
  const fixed = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, "__nolvane", { value: shell, ...fixed });
  Object.defineProperty(window, "__nolvane_deliver", { value: deliver, ...fixed });
  // A press on an element marked as a drag region moves the window; a double press there
  // maximises or restores it.
  window.addEventListener(
    "mousedown",
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-nv-drag-region")) return;
      const operation = event.detail === 2 ? "toggle_maximize" : "start_dragging";
      shell.window(operation).catch(() => {});
    },
    true,
  );
})();
)js";

}  // namespace

std::string page_script(std::string_view label) {
    std::string script(kScript);
    const std::string marker = "__LABEL__";
    // `dump` adds the quotes and escapes, so the label `main` becomes `const label = "main";` and
    // a quote inside a label cannot end the literal early. The marker occurs once in the script,
    // and the unchecked `find` relies on it being there. Text that is not valid UTF-8 makes `dump`
    // throw.
    script.replace(script.find(marker), marker.size(), nlohmann::json(std::string(label)).dump());
    return script;
}

namespace {

// Event `saved` with payload `{"id":7}` gives `window.__nolvane_deliver("saved",{"id":7})`. The
// event name is escaped here, but the payload is inserted as it stands, so the caller must pass
// complete JSON text.
std::string delivery(std::string_view event, std::string_view payload_json) {
    std::string call = "window.__nolvane_deliver(";
    call += nlohmann::json(std::string(event)).dump();
    call += ',';
    call += payload_json;
    call += ')';
    return call;
}

}  // namespace

// `void` makes the script evaluate to undefined instead of the promise.
std::string event_script(std::string_view event, std::string_view payload_json) {
    // Nothing comes back: the listeners' promises are not the sender's business.
    return "void " + delivery(event, payload_json) + ';';
}

// The result is a function body, not a standalone script: its `return` is valid only inside a
// function. The returned promise resolves once every listener's work has settled, at once if there
// are none. A listener that throws or rejects is logged to the console and does not reject it, so
// completion does not prove that the listeners succeeded.
std::string awaited_event_function(std::string_view event, std::string_view payload_json) {
    return "return " + delivery(event, payload_json) + ';';
}

}  // namespace nv::os::linux_shell
