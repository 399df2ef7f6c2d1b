/*
 * Starts other programs in three ways: collecting their standard output, waiting for their exit
 * status, or leaving them to run alone. The first two use posix_spawnp and reap the child
 * themselves, while the third forks twice and learns of a failed exec through a pipe. Arguments
 * are passed as separate strings without a shell, so nothing in them is split or expanded. Failing
 * to start is an error result, but a program's own non-zero exit is not.
 */
#include "nv/os/process_linux.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace nv::os {

namespace {

// Holds its own copies because exec's interface wants pointers to non-const characters.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

std::string cannot_run(const std::string& program, int error) {
    return "cannot run " + program + ": " + std::strerror(error);
}

// The argument vector of exec, pointing into the command's strings.
std::vector<char*> argv_of(Command& command) {
    // The program's name as given comes first, so "ls" with "-l" becomes {"ls", "-l", null}. The
    // command must outlive the vector and stay unchanged.
    std::vector<char*> argv;
    argv.push_back(command.program.data());
    for (auto& arg : command.args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Where exec finds the program, searched on PATH as a shell would.
std::optional<std::string> locate(const std::string& program) {
    const auto runnable = [](const std::string& path) {
        struct stat info {};
        // Folders usually have the execute bit as well, hence the test for a regular file.
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) return runnable(program) ? std::optional(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        // An empty entry means the current folder: "/usr/bin::/bin" tries /usr/bin, then ".", then
        // /bin.
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        if (runnable(candidate)) return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(end + 1);
    }
}

// Exit code 3 gives 3, and death by signal 9 gives 128 + 9 = 137, as shells report it.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        // Clearing fd_ afterwards lets a descriptor be closed early without the destructor closing
        // it twice.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class LinuxProcessRunner final : public ProcessRunner {
public:
    core::Result<std::string, std::string> output(const std::string& program,
                                                  const std::vector<std::string>& args) override {
        Command command{program, args};
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 makes as its
        // standard output doesn't inherit the flag.
        if (pipe2(fds, O_CLOEXEC) < 0) return core::fail(cannot_run(command.program, errno));
        FileDescriptor reader(fds[0]);
        FileDescriptor writer(fds[1]);
        SpawnActions actions;
        posix_spawn_file_actions_adddup2(actions.get(), writer.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const auto argv = argv_of(command);
        pid_t pid = 0;
        // Returns the error number itself instead of setting errno.
        const int error = posix_spawnp(&pid, command.program.c_str(), actions.get(), nullptr, argv.data(), environ);
        // Our copy of the write end must be closed, or the loop below would never see the end of
        // the output.
        writer.reset();
        if (error != 0) return core::fail(cannot_run(command.program, error));

        std::string text;
        char buffer[4096];
        for (;;) {
            // Output is drained before the wait, because a program that fills the pipe blocks
            // until somebody reads.
            const ssize_t count = read(reader.get(), buffer, sizeof buffer);
            if (count > 0) {
                text.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
        // Only reaps the child; its exit status doesn't affect the result.
        wait_for(pid);
        return text;
    }

    // The program shares our standard streams, and the call blocks until it ends.
    core::Result<int, std::string> run(const std::string& program, const std::vector<std::string>& args) override {
        Command command{program, args};
        const auto argv = argv_of(command);
        pid_t pid = 0;
        const int error = posix_spawnp(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (error != 0) return core::fail(cannot_run(command.program, error));
        return wait_for(pid);
    }

    core::Result<void, std::string> spawn(const std::string& program, const std::vector<std::string>& args) override {
        Command command{program, args};
        // The search and the argument vector allocate memory, which isn't allowed between fork and
        // exec in a threaded process, so both are ready beforehand.
        const auto path = locate(command.program);
        if (!path) return core::fail(cannot_run(command.program, ENOENT));
        const auto argv = argv_of(command);

        // The program runs as a grandchild that nobody waits for: the middle process ends at
        // once, and the grandchild is adopted by init. Exec's failure comes back through a pipe
        // that closes by itself on success.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0) return core::fail(cannot_run(command.program, errno));
        FileDescriptor reader(fds[0]);
        FileDescriptor writer(fds[1]);
        const pid_t middle = fork();
        if (middle < 0) return core::fail(cannot_run(command.program, errno));
        if (middle == 0) {
            // Only async-signal-safe calls from here on.
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                execv(path->c_str(), argv.data());
                const int error = errno;
                (void)!write(writer.get(), &error, sizeof error);
                // _exit skips exit handlers and the flushing of buffers copied from the parent.
                _exit(127);
            }
            _exit(grandchild < 0 ? 1 : 0);
        }
        // With our write end closed, the read below ends when exec succeeds or the grandchild
        // exits.
        writer.reset();
        const int middle_status = wait_for(middle);
        int error = 0;
        ssize_t count = 0;
        do {
            count = read(reader.get(), &error, sizeof error);
        } while (count < 0 && errno == EINTR);
        // The middle process reports only that its fork failed, not why, so EAGAIN stands for the
        // cause.
        if (middle_status != 0) return core::fail(cannot_run(command.program, EAGAIN));
        // A full int is exec's error number; zero bytes mean that exec succeeded and closed the
        // pipe.
        if (count == static_cast<ssize_t>(sizeof error)) return core::fail(cannot_run(command.program, error));
        return {};
    }
};

}  // namespace

std::shared_ptr<ProcessRunner> linux_process_runner() { return std::make_shared<LinuxProcessRunner>(); }

}  // namespace nv::os
