/*
 * Gives tests their surroundings: temporary folders, shared data files, a service check, child
 * processes, whole-file reads and writes, and a port that refuses connections. The functions don't
 * depend on one another, and the only state kept between calls is the port that closed_port picks
 * once. Failures surface differently: a folder or port that can't be made throws, a program that
 * can't run yields -1, and an absent shared file yields nullopt.
 */
#include "nv/testing/testing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace nv::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and path_ can
    // only be taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "nolvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::filesystem::path> shared_file(std::string_view relative) {
    std::filesystem::path path = std::filesystem::path(NV_SHARED_DIR) / relative;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path;
}

bool has_service(std::string_view name) {
    const char* services = std::getenv("NOLVANE_TEST_SERVICES");
    std::string_view list = services ? services : "";
    while (!list.empty()) {
        const auto end = list.find(' ');
        // Compares whole words: with "x11 dbus", "dbus" matches but "x1" does not. For the last
        // word end is npos, so substr takes the rest.
        if (list.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The argument array must end in a null pointer. Its entries point into argv's strings, which
    // outlive the spawn call.
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit with status 3 returns 3; death by a signal returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int closed_port() {
    // The socket stays bound, without listening, for the rest of the process: a connection to
    // its port is refused, and no other socket (a test server's, or libcurl's own end of a
    // connection, which could otherwise connect to itself) can take the port meanwhile.
    static const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("no socket for a free port");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // sin_port stays zero, which lets the system choose a free port; getsockname then reads
        // back which one.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (!bound) {
            ::close(fd);
            throw std::runtime_error("no free port");
        }
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace nv::testing
