#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "raw_db.hpp"

namespace nv::store {
namespace {

// Writes history entries and meeting segments without end, reporting the number of each pair
// of writes on `out` once both have returned. Never returns.
[[noreturn]] void write_burst(const std::filesystem::path& path, int out) {
    auto store = Store::open(path);
    if (!store) _exit(2);
    const auto meeting = (*store)->begin_meeting("burst");
    if (!meeting) _exit(3);
    for (std::uint64_t i = 0;; ++i) {
        const std::string text = "write " + std::to_string(i);
        if (!(*store)->add_history({text, i, "m"})) _exit(4);
        if (!(*store)->add_meeting_segment(*meeting, i, std::string("You"), text)) _exit(5);
        if (write(out, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(6);
    }
}

// Reads whole acknowledgements until `enough` of them have come or the writer is gone;
// returns the highest seen, or -1 for none.
std::int64_t read_acks(int in, std::int64_t last, std::int64_t enough) {
    std::uint64_t ack = 0;
    std::size_t filled = 0;
    while (last < enough) {
        const ssize_t got = read(in, reinterpret_cast<char*>(&ack) + filled, sizeof ack - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled == sizeof ack) {
            last = static_cast<std::int64_t>(ack);
            filled = 0;
        }
    }
    return last;
}

TEST(StoreCrash, AKilledWriterLosesNothingThatReturned) {
    nv::testing::TempDir dir;
    const auto path = dir / "nolvane.db";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        close(fds[0]);
        write_burst(path, fds[1]);
    }
    close(fds[1]);

    std::int64_t last = read_acks(fds[0], -1, 2000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Acknowledgements already in the pipe count too.
    last = read_acks(fds[0], last, std::numeric_limits<std::int64_t>::max());
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped by itself with status " << status;
    ASSERT_GE(last, 2000);

    auto reopened = Store::open(path);
    ASSERT_TRUE(reopened) << reopened.error().diagnostic();
    testing::RawDb raw(path);
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    const std::string upto = " <= " + std::to_string(last);
    EXPECT_EQ(raw.integer("SELECT COUNT(DISTINCT speech_ms) FROM history WHERE speech_ms" + upto), last + 1);
    EXPECT_EQ(raw.integer("SELECT COUNT(DISTINCT start_ms) FROM meeting_segments WHERE start_ms" + upto), last + 1);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM meetings WHERE status = 'recording'"), 1);
}

}  // namespace
}  // namespace nv::store
