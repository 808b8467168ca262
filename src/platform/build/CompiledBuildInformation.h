#pragma once
// The version and source revision the build system wrote into the program;
// an empty value counts as unknown. Thread-safe.

#include "platform/BuildInformation.h"

namespace tessarine {

class CompiledBuildInformation final : public BuildInformation {
public:
    std::optional<std::string> version() const override;
    std::optional<std::string> sourceRevision() const override;
};

}  // namespace tessarine
