/*
 * Builds a GTK status icon and its popup menu, and turns their signals into calls of the two
 * handlers. The constructor fills one State and gives its address to each signal connection, so
 * that State must stay in place for as long as the widgets live. Button events pass through
 * on_button, which reports them and may open the menu; a chosen entry passes through on_item,
 * which reads the id stored on the entry.
 */
#include "xembed_tray_icon.hpp"

#include <gtk/gtk.h>

#include <optional>

namespace nv::os::linux_shell {

// GtkStatusIcon is deprecated, but it is GTK 3's only way into an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct XembedTrayIcon::State {
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    bool menu_on_left_click = false;
    std::function<void(std::string_view)> on_menu;
    std::function<void(const TrayEvent&)> on_event;

    // The icon goes first, so that no press can ask for a menu already destroyed. The menu is not
    // the icon's child and needs its own destroy call, which takes the entries with it.
    ~State() {
        if (icon) {
            gtk_status_icon_set_visible(icon, FALSE);
            g_object_unref(icon);
        }
        if (menu) gtk_widget_destroy(menu);
    }
};

namespace {

using State = XembedTrayIcon::State;

// Buttons beyond the third, such as a thumb button numbered 8, give no value, and on_button then
// leaves the event to GTK.
std::optional<MouseButton> button_of(guint button) {
    switch (button) {
        case 1: return MouseButton::left;
        case 2: return MouseButton::middle;
        case 3: return MouseButton::right;
        default: return std::nullopt;
    }
}

// Every press and release is passed on; a double click's extra press event is not, as its own
// presses and releases already were.
gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::optional<MouseButton> button = button_of(event->button);
    if (!button) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        // The handler runs before the menu opens, and the state is read again afterwards, so it
        // must not destroy the icon from inside this call.
        if (state->on_event) state->on_event({TrayEvent::Kind::click, *button, ButtonState::down});
        if (*button == MouseButton::right || (*button == MouseButton::left && state->menu_on_left_click)) {
            gtk_menu_popup_at_pointer(GTK_MENU(state->menu), reinterpret_cast<GdkEvent*>(event));
        }
    } else if (event->type == GDK_BUTTON_RELEASE) {
        if (state->on_event) state->on_event({TrayEvent::Kind::click, *button, ButtonState::up});
    }
    // Handled here: the icon's own activation and menu signals stay silent.
    return TRUE;
}

void on_item(GtkMenuItem* item, gpointer data) {
    auto* state = static_cast<State*>(data);
    // The id belongs to the menu entry; a handler that needs it after the call must copy it.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nv-id"));
    if (state->on_menu && id) state->on_menu(id);
}

}  // namespace

XembedTrayIcon::XembedTrayIcon(const TrayOptions& options, GdkPixbuf* image,
                               std::function<void(std::string_view id)> on_menu,
                               std::function<void(const TrayEvent&)> on_event)
    : state_(std::make_unique<State>()) {
    state_->on_menu = std::move(on_menu);
    state_->on_event = std::move(on_event);
    state_->menu_on_left_click = options.menu_on_left_click;
    state_->menu = gtk_menu_new();
    for (const TrayMenuItem& entry : options.menu) {
        GtkWidget* item = entry.is_separator() ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!entry.is_separator()) {
            // The entry gets its own copy of the id because the options may be gone when it is
            // chosen; g_free runs when the entry dies.
            g_object_set_data_full(G_OBJECT(item), "nv-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item), state_.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(state_->menu), item);
    }
    // GTK widgets start hidden. For a menu this call shows the entries but does not pop up the
    // menu itself.
    gtk_widget_show_all(state_->menu);
    state_->icon = image ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new();
    // A new status icon counts as visible, so it is hidden before the rest is set up.
    gtk_status_icon_set_visible(state_->icon, FALSE);
    gtk_status_icon_set_name(state_->icon, options.id.c_str());
    gtk_status_icon_set_title(state_->icon, options.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(state_->icon, options.tooltip.c_str());
    g_signal_connect(state_->icon, "button-press-event", G_CALLBACK(on_button), state_.get());
    g_signal_connect(state_->icon, "button-release-event", G_CALLBACK(on_button), state_.get());
}

// Defined here because deleting the state needs the complete State type.
XembedTrayIcon::~XembedTrayIcon() = default;

void XembedTrayIcon::set_visible(bool visible) { gtk_status_icon_set_visible(state_->icon, visible); }

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace nv::os::linux_shell
