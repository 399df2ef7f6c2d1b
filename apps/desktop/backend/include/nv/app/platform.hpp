#pragma once

// The desktop services the application works through: the Linux desktop in the application, the
// in-process stand-ins of nv::os::sim in tests.

#include <memory>

#include "nv/os/accessibility.hpp"
#include "nv/os/audio.hpp"
#include "nv/os/autostart.hpp"
#include "nv/os/global_shortcuts.hpp"
#include "nv/os/handoffs.hpp"
#include "nv/os/keyboard.hpp"
#include "nv/os/keychain.hpp"
#include "nv/os/pasteboard.hpp"
#include "nv/os/process.hpp"

namespace nv::app {

struct Platform {
    // None without an X display.
    std::shared_ptr<os::Keyboard> keyboard;
    std::shared_ptr<os::Pasteboard> pasteboard;
    std::shared_ptr<os::Accessibility> accessibility;
    std::shared_ptr<os::AudioSystem> audio;
    std::shared_ptr<os::ProcessRunner> processes;
    std::shared_ptr<os::Autostart> autostart;
    std::shared_ptr<os::GlobalShortcuts> shortcuts;
    std::shared_ptr<os::Handoffs> handoffs;
    std::shared_ptr<os::Keychain> keychain;
    // The text last selected (X11's PRIMARY), which some terminals paste; none without an X
    // display.
    std::shared_ptr<os::Pasteboard> primary_selection = nullptr;
};

}  // namespace nv::app
