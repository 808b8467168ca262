/*
 * Hands out two values fixed at compile time, each passed through known(), which makes a null or
 * empty string into no value.
 */
#include "platform/build/CompiledBuildInformation.h"

namespace tessarine {

namespace {

std::optional<std::string> known(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> CompiledBuildInformation::version() const { return known(TESSARINE_VERSION); }

std::optional<std::string> CompiledBuildInformation::sourceRevision() const { return known(TESSARINE_SOURCE_REVISION); }

}  // namespace tessarine
