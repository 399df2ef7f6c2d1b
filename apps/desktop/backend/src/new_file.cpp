#include "nv/app/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace nv::app::new_file {

namespace {

namespace fs = std::filesystem;

constexpr int kLastNumber = 999;

std::string system_error_text(int error) { return std::error_code(error, std::system_category()).message(); }

// A file descriptor that is closed when it goes.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool write_all(std::string_view text) {
        while (!text.empty()) {
            const ssize_t written = ::write(fd_, text.data(), text.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
    // Closes now, so that a failure to store the data is seen.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

}  // namespace

core::Result<fs::path, std::string> write(const fs::path& folder, std::string_view base, std::string_view extension,
                                          std::string_view text) {
    const auto name = [&](int number) {
        return number == 1 ? fmt::format("{}.{}", base, extension) : fmt::format("{} ({}).{}", base, number, extension);
    };
    for (int number = 1; number <= kLastNumber; ++number) {
        const fs::path path = folder / name(number);
        // Created only when nothing is there, in one step: a file that appeared since the last
        // look, or a link, is never written through.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST) continue;
            return core::fail(fmt::format("cannot write {}: {}", path.string(), system_error_text(error)));
        }
        File file(fd);
        if (!file.write_all(text) || !file.close()) {
            const int error = errno;
            ::unlink(path.c_str());
            return core::fail(fmt::format("cannot write {}: {}", path.string(), system_error_text(error)));
        }
        return path;
    }
    return core::fail(fmt::format("cannot write {}: every name up to \"{}\" is taken", (folder / name(1)).string(),
                                  name(kLastNumber)));
}

}  // namespace nv::app::new_file
