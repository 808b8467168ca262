#include "platform/Log.h"

#include <cstdio>

namespace tessarine {

void StderrLog::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace tessarine
