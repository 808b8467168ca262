#pragma once
// A package installer whose requests wait until the test ends them, with
// success or with an error. Main thread only.

#include "platform/PackageInstaller.h"

#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class FakePackageInstaller final : public PackageInstaller {
public:
    Async<void> installPackageNames(std::vector<std::string> packageNames) override {
        requests_.push_back(packageNames);
        Signal<std::optional<std::string>> done;
        pending_.push_back(done);
        const std::optional<std::string> failure = co_await done.wait();
        if (failure) throw PackageInstallError(*failure);
    }

    // Every request so far, oldest first.
    const std::vector<std::vector<std::string>>& requests() const { return requests_; }
    std::size_t pendingCount() const {
        std::size_t n = 0;
        for (const auto& p : pending_) n += p.isSet() ? 0 : 1;
        return n;
    }
    // Ends the oldest waiting request: installed, or failed with `failure`.
    void finishNext(std::optional<std::string> failure = std::nullopt) {
        for (auto& p : pending_) {
            if (!p.isSet()) {
                p.set(std::move(failure));
                return;
            }
        }
    }

private:
    std::vector<std::vector<std::string>> requests_;
    std::vector<Signal<std::optional<std::string>>> pending_;
};

}  // namespace tessarine::testing
