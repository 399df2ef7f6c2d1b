/*
 * Finds a running application in the accessibility tree by its process id, then reads and operates
 * its pages through that tree. A PageReader keeps one reference to the application's root node,
 * and its methods search from there anew at each call. Two searches serve them: named takes the
 * first node of the given roles whose name matches in full, and holding takes the deepest node
 * that carries a text. References and strings that the library hands over go into Ref or take,
 * which release them.
 */
#include "page_reader.hpp"

#include <atspi/atspi.h>

#include <functional>
#include <initializer_list>

namespace nv::app::testing {

namespace {

// A Ref owns one GObject reference and gives it back here; a plain node pointer is borrowed unless
// g_object_ref was called for it.
struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// A text AT-SPI hands over, freed when read.
std::string take(gchar* text) {
    // A failed query gives null, which reads as an empty string.
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Visits the node and everything under it, depth first, until `visit` answers true; whether
// it did.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0) {
    // Pages are shallow; a cycle in a broken tree must not hang the test.
    if (depth > 80) return false;
    if (visit(node)) return true;
    // A failed count is -1, so the loop is skipped and the node passes for a leaf.
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
        // The child's reference ends with this round, so a visit that wants to keep a node must
        // take its own.
        if (child && walk(child.get(), visit, depth + 1)) return true;
    }
    return false;
}

bool has_role(AtspiAccessible* node, std::initializer_list<AtspiRole> roles) {
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    for (AtspiRole wanted : roles) {
        if (role == wanted) return true;
    }
    return false;
}

}  // namespace

struct PageReader::State {
    Ref<AtspiAccessible> application;

    // The first node of one of the roles with this name.
    Ref<AtspiAccessible> named(std::string_view name, std::initializer_list<AtspiRole> roles) {
        AtspiAccessible* found = nullptr;
        walk(application.get(), [&](AtspiAccessible* node) {
            // The role is asked first, so names are fetched only from nodes that could match.
            if (!has_role(node, roles) || take(atspi_accessible_get_name(node, nullptr)) != name) return false;
            // The walk drops its references on the way out, so the result needs one of its own.
            found = static_cast<AtspiAccessible*>(g_object_ref(node));
            return true;
        });
        return Ref<AtspiAccessible>(found);
    }
};

PageReader::PageReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined where State is complete, because the unique_ptr needs the full type to delete it.
PageReader::~PageReader() = default;

std::unique_ptr<PageReader> PageReader::find(pid_t pid) {
    atspi_init();
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        // The desktop node lists the applications of the whole session; the first one with this
        // process id is taken.
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != static_cast<guint>(pid)) {
            continue;
        }
        auto state = std::make_unique<State>();
        state->application = std::move(application);
        // make_unique cannot reach the private constructor.
        return std::unique_ptr<PageReader>(new PageReader(std::move(state)));
    }
    return nullptr;
}

std::string PageReader::text() {
    std::string all;
    walk(state_->application.get(), [&](AtspiAccessible* node) {
        const std::string name = take(atspi_accessible_get_name(node, nullptr));
        if (!name.empty()) all += name + "\n";
        if (Ref<AtspiText> text{atspi_accessible_get_text_iface(node)}) {
            const std::string shown = take(atspi_text_get_text(text.get(), 0, -1, nullptr));
            // A node named Save whose text is also Save gives one line, not two.
            if (!shown.empty() && shown != name) all += shown + "\n";
        }
        // Never true, so the walk covers the whole tree.
        return false;
    });
    return all;
}

bool PageReader::press(std::string_view name) {
    Ref<AtspiAccessible> button =
        state_->named(name, {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON, ATSPI_ROLE_RADIO_BUTTON});
    if (!button) return false;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(button.get()));
    // Runs the element's first action; an element without an action interface gives false too.
    return action && atspi_action_do_action(action.get(), 0, nullptr);
}

namespace {

// The deepest element of this name, or whose own text holds it: a container's text holds its
// children's too.
Ref<AtspiAccessible> holding(AtspiAccessible* root, std::string_view text) {
    const std::function<AtspiAccessible*(AtspiAccessible*, int)> deepest = [&](AtspiAccessible* node,
                                                                             int depth) -> AtspiAccessible* {
        if (depth > 80) return nullptr;
        // A name must equal the text, while a shown text need only contain it.
        bool holds = take(atspi_accessible_get_name(node, nullptr)) == text;
        if (!holds) {
            Ref<AtspiText> shown{atspi_accessible_get_text_iface(node)};
            holds = shown && take(atspi_text_get_text(shown.get(), 0, -1, nullptr)).find(text) != std::string::npos;
        }
        // Children are asked even when this node holds the text, so a button named Save wins over
        // the page around it. The node itself is the answer only when nothing below it matches.
        const gint children = atspi_accessible_get_child_count(node, nullptr);
        for (gint i = 0; i < children; ++i) {
            Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
            if (AtspiAccessible* found = child ? deepest(child.get(), depth + 1) : nullptr) return found;
        }
        // This reference passes up through the outer calls unchanged and ends in the Ref that
        // holding returns.
        return holds ? static_cast<AtspiAccessible*>(g_object_ref(node)) : nullptr;
    };
    return Ref<AtspiAccessible>(deepest(root, 0));
}

}  // namespace

bool PageReader::show(std::string_view text) {
    Ref<AtspiAccessible> node = holding(state_->application.get(), text);
    if (!node) return false;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(node.get()));
    // Also false when the element has no component interface or the scroll is refused.
    return component && atspi_component_scroll_to(component.get(), ATSPI_SCROLL_ANYWHERE, nullptr);
}

std::optional<PageReader::Extents> PageReader::extents(std::string_view text) {
    Ref<AtspiAccessible> node = holding(state_->application.get(), text);
    // An element that is not found and one without a component interface both leave this Ref
    // empty.
    Ref<AtspiComponent> component(node ? atspi_accessible_get_component_iface(node.get()) : nullptr);
    if (!component) return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr);
    if (!rect) return std::nullopt;
    // The rectangle is the caller's to free, so its numbers are copied out first.
    const Extents extents{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return extents;
}

std::optional<PageReader::Switch> PageReader::switch_named(std::string_view name) {
    // A toggle button answers to press as well; a check box is found only here.
    Ref<AtspiAccessible> node =
        state_->named(name, {ATSPI_ROLE_CHECK_BOX, ATSPI_ROLE_TOGGLE_BUTTON});
    if (!node) return std::nullopt;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node.get()));
    if (!states) return std::nullopt;
    // A snapshot: after a press, ask again to see the new state.
    return Switch{static_cast<bool>(atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED)),
                  static_cast<bool>(atspi_state_set_contains(states.get(), ATSPI_STATE_CHECKED))};
}

}  // namespace nv::app::testing
