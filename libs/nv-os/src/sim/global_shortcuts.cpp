/*
 * Keeps registered shortcuts in memory, keyed by the accelerator's text, and calls their handlers
 * when deliver plays a key. Registration can be refused by a reason set through hold_elsewhere,
 * and unregistering by one set through fail_unregister.
 */
#include "nv/os/sim/global_shortcuts.hpp"

#include <algorithm>

namespace nv::os::sim {

core::Result<Accelerator, std::string> SimGlobalShortcuts::parse(std::string_view text) {
    return parse_accelerator(text);
}

core::Result<void, std::string> SimGlobalShortcuts::register_shortcut(const Accelerator& accelerator,
                                                                      Handler handler) {
    const std::string text = accelerator.text();
    std::lock_guard guard(mutex_);
    // A shortcut held elsewhere is refused with its stored reason before duplicates are looked
    // for.
    if (const auto it = held_elsewhere_.find(text); it != held_elsewhere_.end()) return core::fail(it->second);
    const bool taken = std::any_of(registered_.begin(), registered_.end(),
                                   [&](const auto& entry) { return entry.first == text; });
    if (taken) return core::fail(std::string("the shortcut is registered already"));
    registered_.emplace_back(text, std::make_shared<Handler>(std::move(handler)));
    return {};
}

core::Result<void, std::string> SimGlobalShortcuts::unregister_all() {
    std::lock_guard guard(mutex_);
    // On failure the shortcuts stay registered and can still be delivered.
    if (unregister_failure_) return core::fail(*unregister_failure_);
    registered_.clear();
    return {};
}

// The key must be spelled as accelerator.text() gives it, or registration will not find it. A
// shortcut registered earlier is not taken away.
void SimGlobalShortcuts::hold_elsewhere(const std::string& accelerator, std::string reason) {
    std::lock_guard guard(mutex_);
    held_elsewhere_[accelerator] = std::move(reason);
}

void SimGlobalShortcuts::fail_unregister(std::optional<std::string> reason) {
    std::lock_guard guard(mutex_);
    unregister_failure_ = std::move(reason);
}

std::vector<std::string> SimGlobalShortcuts::registered() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> texts;
    for (const auto& entry : registered_) texts.push_back(entry.first);
    return texts;
}

bool SimGlobalShortcuts::deliver(const std::string& accelerator, ShortcutState state) {
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard guard(mutex_);
        const auto it = std::find_if(registered_.begin(), registered_.end(),
                                     [&](const auto& entry) { return entry.first == accelerator; });
        if (it == registered_.end()) return false;
        // The shared pointer keeps the handler alive after the lock is released. The handler can
        // therefore call back into this object, even unregister_all, without deadlock or
        // destroying itself while running.
        handler = it->second;
    }
    (*handler)(state);
    return true;
}

}  // namespace nv::os::sim
