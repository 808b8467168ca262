/*
 * Both getters return copies of public fields, so a test changes the next answer by assigning the
 * field; an empty optional reports the fact as unknown.
 */
#pragma once
// Build facts that a test sets.

#include "platform/BuildInformation.h"

namespace tessarine::testing {

class FakeBuildInformation final : public BuildInformation {
public:
    std::optional<std::string> versionText = std::string("0.1.0");
    std::optional<std::string> revision;

    std::optional<std::string> version() const override { return versionText; }
    std::optional<std::string> sourceRevision() const override { return revision; }
};

}  // namespace tessarine::testing
