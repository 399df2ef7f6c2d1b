#pragma once

// Named threads. Names begin with "nv-"; Linux keeps only 15 characters of a thread name, so
// the full name is remembered for log lines.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "nv/core/result.hpp"

namespace nv::core {

// Names the calling thread (the operating system sees at most the first 15 bytes).
void set_current_thread_name(std::string_view name);
// The full name given to the calling thread, or "main"/"thread" when it has none.
std::string current_thread_name();

// Starts a named thread running `body`. Anything the body throws goes to the escape handler
// with the thread's name, so that one failing thread never ends silently. Fails with the
// operating system's reason when no thread can be started.
Result<std::thread, std::string> spawn_thread(std::string name, std::function<void()> body);

// Receives what escaped a named thread's body: the thread's full name and the exception's text.
// By default it logs "thread ended by an exception"; the application puts its fatal-error report
// here. It runs on the failing thread, which then ends.
using EscapeHandler = void (*)(std::string_view thread, std::string_view error);
void set_escape_handler(EscapeHandler handler);

}  // namespace nv::core
