/*
 * Starts a dbus-daemon from a config written into a temporary folder, reads its address from a
 * pipe, and points DBUS_SESSION_BUS_ADDRESS at it until the object is destroyed. The destructor
 * undoes whatever start got done: pid_ says whether there is a process to stop, address_ whether
 * the environment was changed.
 */
#include "private_bus.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace nv::os::testing {

namespace {

// A session bus's rules, without the folders of services it may start.
constexpr const char* kConfig = R"xml(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)xml";

// The daemon ends with the test, also when the test crashes.
void end_with_parent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

std::unique_ptr<PrivateBus> PrivateBus::start() {
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    std::string config = kConfig;
    config.replace(config.find("@FOLDER@"), 8, bus->folder_.path().string());
    const auto config_file = bus->folder_ / "bus.conf";
    nv::testing::write_file(config_file, config);

    const std::string config_arg = "--config-file=" + config_file.string();
    // GLib takes argv as non-const pointers, and config_arg has to live until the spawn call
    // returns.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(config_arg.c_str()),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--nosyslog"),
                     const_cast<gchar*>("--print-address"), nullptr};
    GPid pid = -1;
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDERR_TO_DEV_NULL),
                                  end_with_parent, nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
        return nullptr;
    }
    // Recorded before the address is read, so that the early return below still stops and reaps
    // the daemon through the destructor. Reaping there needs G_SPAWN_DO_NOT_REAP_CHILD above.
    bus->pid_ = pid;
    // The daemon writes its address once it takes connections, and ends its output there.
    std::string line;
    // Read byte by byte up to the newline. A daemon that exits early closes the pipe, which ends
    // the loop with an empty line.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    if (line.empty()) return nullptr;
    bus->address_ = line;
    if (const char* earlier = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus->earlier_ = earlier;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    return bus;
}

PrivateBus::~PrivateBus() {
    if (!address_.empty()) {
        // An unset variable is kept apart from one set to an empty text, so each comes back as it
        // was.
        if (earlier_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", earlier_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace nv::os::testing
