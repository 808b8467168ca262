/*
 * Joins version and revision into one display text, treating an empty string from either the same
 * as an absent one.
 */
#include "platform/BuildInformation.h"

namespace tessarine {

std::optional<std::string> displayVersion(const BuildInformation& build) {
    auto version = build.version();
    if (!version || version->empty()) return std::nullopt;
    if (const auto revision = build.sourceRevision(); revision && !revision->empty())
        return *version + " (" + *revision + ")";
    return version;
}

}  // namespace tessarine
