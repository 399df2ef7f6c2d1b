#pragma once

// The desktop's colour scheme, passed on to the pages. Web views take prefers-color-scheme from
// GTK's prefer-dark setting (or a theme name ending in "-dark"), which desktops that announce
// their choice through the Settings portal ("org.freedesktop.appearance" "color-scheme") leave
// alone. This reads the portal's choice and follows its changes, setting GTK's prefer-dark
// from it; where the desktop states no preference, or has no portal, GTK's own settings stand.
// The shell runs one; a window shown without the shell (a dialog before it exists) needs its own.
//
// Started and destroyed on the main thread, after GTK is initialised; the portal's answers
// arrive through that thread's main loop.

#include <chrono>
#include <memory>

namespace nv::os::linux_shell {

class Appearance {
public:
    static std::unique_ptr<Appearance> start();
    ~Appearance();
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    // Runs the main loop until the desktop's answer has come, at most `limit`: a window shown
    // at once then appears in the desktop's colours rather than changing them as it opens.
    void await_scheme(std::chrono::milliseconds limit);

    struct State;

private:
    explicit Appearance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nv::os::linux_shell
