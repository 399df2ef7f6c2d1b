#include "nv/app/failure_dialog.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "nv/app/app_context.hpp"
#include "nv/os/appearance_gtk.hpp"

namespace nv::app::failure_dialog {

namespace {

struct Destroy {
    void operator()(GtkWidget* widget) const noexcept { gtk_widget_destroy(widget); }
};

struct Free {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using Text = std::unique_ptr<gchar, Free>;

}  // namespace

void show(std::string_view reason, const std::optional<std::filesystem::path>& logs_dir) {
    // The shell may not exist yet: the dialog then names the program itself.
    if (!g_get_prgname()) g_set_prgname(std::string(kPackageName).c_str());
    if (!gtk_init_check(nullptr, nullptr)) return;
    // A launch that fails before its shell exists has read no colour scheme yet; the dialog
    // follows the desktop's as the shell's windows do.
    const auto appearance = os::linux_shell::Appearance::start();
    appearance->await_scheme(std::chrono::milliseconds(500));
    // A reason may carry a path in bytes that are not UTF-8, which a label cannot show.
    const Text text(g_utf8_make_valid(reason.data(), static_cast<gssize>(reason.size())));
    std::string details(text.get());
    if (logs_dir) {
        const Text folder(g_filename_display_name(logs_dir->c_str()));
        details += fmt::format("\n\nThe log in {} has the details.", folder.get());
    }
    const std::string title(kTitle);
    const std::unique_ptr<GtkWidget, Destroy> dialog(gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str()));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s", details.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog.get()), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog.get()), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

}  // namespace nv::app::failure_dialog
