#include "platform/ThreadChecker.h"

#include "platform/SerialQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Set for this file alone by the build (CMake option TESSARINE_THREAD_CHECKS),
// so that turning the checks on or off rebuilds nothing else; on when the
// build does not say (the ThreadSanitizer executables build this file again).
#ifndef TESSARINE_THREAD_CHECKS
#define TESSARINE_THREAD_CHECKS 1
#endif

namespace tessarine {

namespace {

std::atomic<ThreadCheckHandler> installedHandler{nullptr};

void abortOnWrongThread(const SourceLocation& where) {
    std::fprintf(stderr, "Thread check failed: %s (%s:%u) was called on a thread it does not belong to\n",
                 where.function_name(), where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace

bool threadChecksEnabled() { return TESSARINE_THREAD_CHECKS != 0; }

ThreadCheckHandler setThreadCheckHandler(ThreadCheckHandler handler) { return installedHandler.exchange(handler); }

namespace detail {

void threadCheckFailed(const SourceLocation& where) {
    if (!threadChecksEnabled()) return;
    const ThreadCheckHandler handler = installedHandler.load();
    (handler != nullptr ? handler : abortOnWrongThread)(where);
}

bool isCurrentSequence(const SerialQueue& queue) { return queue.isCurrent(); }

}  // namespace detail

}  // namespace tessarine
