#pragma once

// The real application's pages as assistive technologies read them: the accessible tree that
// WebKitGTK publishes on the desktop's accessibility bus (AT-SPI). A test reads the texts a
// page shows and presses its buttons by their names, whatever the fonts and the layout.
// The application must run without NO_AT_BRIDGE, beside a session bus.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nv::app::testing {

class PageReader {
public:
    // Nothing when no application of this process is on the accessibility bus (yet).
    static std::unique_ptr<PageReader> find(pid_t pid);
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // The names and texts of everything the application shows, one a line, in document order.
    std::string text();

    // Presses the first button (or radio button) of this name; false when there is none.
    bool press(std::string_view name);

    // Scrolls the page until the first element of this name, or whose own text holds it, is in
    // view; false when there is none.
    bool show(std::string_view text);

    // Where that element is on the screen, in pixels.
    struct Extents {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Extents> extents(std::string_view text);

    struct Switch {
        bool enabled = false;
        bool checked = false;
    };
    // The switch (or check box) of this name, when there is one.
    std::optional<Switch> switch_named(std::string_view name);

    struct State;

private:
    explicit PageReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nv::app::testing
