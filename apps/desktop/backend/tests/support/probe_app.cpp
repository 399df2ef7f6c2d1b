// The application as the end-to-end tests run it: the real program, with a model catalogue and
// a probe page handed in by the test that starts it.
//
// NOLVANE_TEST_CATALOG names a manifest file that replaces the built-in catalogue; without
// NOLVANE_TEST_PROBE the real pages show, to try the application by hand on that catalogue.
// With NOLVANE_TEST_PROBE set, the main window's page (loaded though the window stays hidden) is
// replaced by a probe that listens to the worker's events and reports them by asking to leave
// the application for "https://probe.invalid/<what>?<details>", which the shell refuses and
// logs: the states, the dictations done and each meeting's first progress.
// With NOLVANE_TEST_PROBE=meeting the probe also starts a meeting as soon as it listens, and
// stops it a second after the worker reports it.
//
// With NOLVANE_TEST_PROBE=held-ready the main window keeps its own page, which cannot tell the
// shell that it is drawn until the file that NOLVANE_TEST_RELEASE names exists: a page as slow
// as a busy computer makes it, for as long as the test wants.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "nv/app/app_context.hpp"
#include "nv/app/lib.hpp"

namespace {

constexpr std::string_view kProbePage =
    R"(<!doctype html><meta charset="utf-8"><title>probe</title><script src="probe.js"></script>)";

constexpr std::string_view kProbeScript = R"js(
// A navigation started before the last one was decided replaces it: one at a time.
const queue = [];
let busy = false;
const pump = () => {
  if (busy || queue.length === 0) return;
  busy = true;
  location.href = queue.shift();
  setTimeout(() => {
    busy = false;
    pump();
  }, 200);
};
const report = (what, details) => {
  queue.push("https://probe.invalid/" + what + "?" + encodeURIComponent(JSON.stringify(details)));
  pump();
};
const meeting = __MEETING__;
const progressed = new Set();
window.__nolvane
  .listen("core-event", (event) => {
    if (event.type === "state") report("state", event);
    if (event.type === "done") report("done", event);
    if (event.type === "meeting_progress" && !progressed.has(event.meeting_id)) {
      progressed.add(event.meeting_id);
      report("progress", event);
    }
    if (meeting && event.type === "state" && event.state === "meeting") {
      report("meeting", event);
      setTimeout(() => window.__nolvane.invoke("meeting_stop", {}).catch((e) => report("meeting-error", String(e))), 1000);
    }
  })
  .then(() => {
    report("listening", {});
    if (meeting) window.__nolvane.invoke("meeting_start", { title: "Probe" }).catch((e) => report("meeting-error", String(e)));
  });
)js";

// Runs before the page's own scripts: the page's word that it is drawn waits until the probe
// says that it may go.
constexpr std::string_view kHeldReadyScript = R"js(
(() => {
  const handler = Object.getPrototypeOf(window.webkit.messageHandlers.nolvane);
  const post = handler.postMessage;
  let asked = 0;
  const released = () => fetch("/held-ready-released?" + ++asked, { cache: "no-store" }).then((r) => r.text());
  handler.postMessage = function (text) {
    if (JSON.parse(text).kind !== "ready") return post.call(this, text);
    return new Promise((resolve, reject) => {
      const check = () =>
        released().then((answer) => (answer === "yes" ? post.call(this, text).then(resolve, reject) : setTimeout(check, 50)));
      check();
    });
  };
})();
)js";

std::span<const unsigned char> bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

int main(int argc, char** argv) {
    nv::app::TestSeams seams;
    if (const char* manifest = std::getenv("NOLVANE_TEST_CATALOG")) {
        std::ifstream file(manifest);
        std::ostringstream text;
        text << file.rdbuf();
        auto catalog = nv::asr::Catalog::parse(text.str());
        if (!catalog) {
            std::fprintf(stderr, "probe: cannot read the catalogue %s: %s\n", manifest, catalog.error().display().c_str());
            return 2;
        }
        seams.catalog = std::move(*catalog);
    }
    const char* probe = std::getenv("NOLVANE_TEST_PROBE");
    if (probe && std::string_view(probe) == "held-ready") {
        static const std::string page = [] {
            const auto index = nv::app::app_context::find_asset("/index.html");
            std::string html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
            const std::string head = "<head>";
            html.insert(html.find(head) + head.size(), R"(<script src="/held-ready.js"></script>)");
            return html;
        }();
        const char* named = std::getenv("NOLVANE_TEST_RELEASE");
        const std::filesystem::path release = named ? named : "";
        seams.pages = [release](std::string_view path) -> std::optional<nv::os::Asset> {
            if (path == "/index.html") return nv::os::Asset{"text/html", bytes(page)};
            if (path == "/held-ready.js") return nv::os::Asset{"text/javascript", bytes(kHeldReadyScript)};
            if (path == "/held-ready-released") {
                std::error_code ec;
                const bool released = !release.empty() && std::filesystem::exists(release, ec);
                return nv::os::Asset{"text/plain", bytes(released ? "yes" : "no")};
            }
            return std::nullopt;
        };
        return nv::app::run(argc, argv, std::move(seams));
    }
    static const std::string script = [&] {
        std::string s(kProbeScript);
        const bool meeting = probe && std::string_view(probe) == "meeting";
        s.replace(s.find("__MEETING__"), 11, meeting ? "true" : "false");
        return s;
    }();
    if (probe) {
        seams.pages = [](std::string_view path) -> std::optional<nv::os::Asset> {
            if (path == "/index.html") return nv::os::Asset{"text/html", bytes(kProbePage)};
            if (path == "/probe.js") return nv::os::Asset{"text/javascript", bytes(script)};
            return std::nullopt;
        };
    }
    return nv::app::run(argc, argv, std::move(seams));
}
