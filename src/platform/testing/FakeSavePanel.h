#pragma once
// A save dialog that remembers its requests; the test answers each one with a
// path or a cancel.

#include "platform/SavePanel.h"

#include <cassert>
#include <utility>
#include <vector>

namespace tessarine::testing {

class FakeSavePanel final : public SavePanel {
public:
    void begin(Request request, Completion completion) override {
        requests.push_back(std::move(request));
        pending.push_back(std::move(completion));
    }
    // Answers the oldest open dialog.
    void choose(std::filesystem::path path) { answer(std::move(path)); }
    void cancel() { answer(std::nullopt); }
    bool isOpen() const { return !pending.empty(); }

    std::vector<Request> requests;

private:
    void answer(std::optional<std::filesystem::path> path) {
        assert(!pending.empty());
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(std::move(path));
    }
    std::vector<Completion> pending;
};

}  // namespace tessarine::testing
