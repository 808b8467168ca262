#pragma once
// Checked thread rules. A class whose header says "main thread only" owns a
// ThreadChecker, made with it on the main thread, and calls check() at the
// start of its members; a member called from another thread (a worker's
// lambda that reached back into the object, for one) then fails loudly at
// the call, not as a data race found much later.
//
//   class Manager {
//   public:
//       void refresh() { mainThread_.check(); ... }
//   private:
//       ThreadChecker mainThread_;
//   };
//
// checkOnSequence(queue) does the same for code that must run on a
// SerialQueue's worker.
//
// The checks are on in debug builds and in every build with the tests (CMake
// option TESSARINE_THREAD_CHECKS, which the tests' build turns on); otherwise
// a check costs one comparison of thread ids and a failure is ignored. A
// failed check calls the failure handler: by default it writes what was
// called where to the standard error and aborts; tests may put their own in
// place (ScopedThreadCheckHandler).

#include <source_location>
#include <thread>

namespace tessarine {

// Where a member was called. std::source_location where the library has it;
// clang 14 (clang-tidy's, `make lint`) gets none from libstdc++ 12, so there
// the same questions are answered from the compiler's builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
};
#endif

class SerialQueue;

// Whether failed checks are reported (the build's TESSARINE_THREAD_CHECKS).
bool threadChecksEnabled();

// What a failed check calls: the member that was called and where.
using ThreadCheckHandler = void (*)(const SourceLocation& where);

// Puts `handler` in place of the current one (nullptr: the default) and
// returns the previous one. Thread-safe.
ThreadCheckHandler setThreadCheckHandler(ThreadCheckHandler handler);

namespace detail {
[[gnu::cold, gnu::noinline]] void threadCheckFailed(const SourceLocation& where);
bool isCurrentSequence(const SerialQueue& queue);
}  // namespace detail

class ThreadChecker {
public:
    // Bound to the thread that makes it.
    ThreadChecker() = default;
    // A copy belongs to the thread that makes the copy.
    ThreadChecker(const ThreadChecker&) {}
    ThreadChecker& operator=(const ThreadChecker&) { return *this; }

    void check(const SourceLocation& where = SourceLocation::current()) const {
        if (std::this_thread::get_id() != owner_) [[unlikely]]
            detail::threadCheckFailed(where);
    }
    bool isOwnThread() const { return std::this_thread::get_id() == owner_; }

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

// Fails unless called on `queue`'s worker thread.
inline void checkOnSequence(const SerialQueue& queue, const SourceLocation& where = SourceLocation::current()) {
    if (!detail::isCurrentSequence(queue)) [[unlikely]]
        detail::threadCheckFailed(where);
}

// Tests: the given handler while this lives, then the previous one again.
class ScopedThreadCheckHandler {
public:
    explicit ScopedThreadCheckHandler(ThreadCheckHandler handler) : previous_(setThreadCheckHandler(handler)) {}
    ~ScopedThreadCheckHandler() { setThreadCheckHandler(previous_); }
    ScopedThreadCheckHandler(const ScopedThreadCheckHandler&) = delete;
    ScopedThreadCheckHandler& operator=(const ScopedThreadCheckHandler&) = delete;

private:
    ThreadCheckHandler previous_;
};

}  // namespace tessarine
