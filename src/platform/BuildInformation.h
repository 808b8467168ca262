#pragma once
// What the running program was built from: its version and the source
// revision, either of which may be unknown (a build outside a git checkout
// has no revision).
//
// Implementations: CompiledBuildInformation (platform/build/, the values the
// build system wrote in) and testing::FakeBuildInformation. Thread-safe.

#include <optional>
#include <string>

namespace tessarine {

class BuildInformation {
public:
    virtual ~BuildInformation() = default;

    // The program's version ("0.1.0"); none when the build did not say.
    virtual std::optional<std::string> version() const = 0;
    // The abbreviated git commit of the sources ("3f2a9c1"); none when
    // unknown.
    virtual std::optional<std::string> sourceRevision() const = 0;
};

// The version as people read it: "0.1.0 (3f2a9c1)", "0.1.0" without a
// revision; none without a version.
std::optional<std::string> displayVersion(const BuildInformation& build);

}  // namespace tessarine
