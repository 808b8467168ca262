#pragma once
// A cross-application bus inside the test: it records what is posted and
// delivers it synchronously to the observers of the name, and a test can
// play another program posting a notification. Posting can be made to fail,
// as it does without a session bus. Main thread only.

#include "platform/CrossAppBus.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessarine::testing {

class FakeCrossAppBus final : public CrossAppBus {
public:
    static constexpr const char* kOwnName = ":1.1";

    struct Posted {
        std::string name;
        std::string userInfo;  // compact JSON text, "{}" when none
    };

    FakeCrossAppBus();

    bool post(const std::string& name) override;
    bool post(const std::string& name, const nlohmann::json& userInfo) override;
    [[nodiscard]] Subscription observe(const std::string& name, Handler handler) override;
    void flush() override { flushedAfter_.push_back(posted_.size()); }

    // Another program posts `name`: every observer of it is called.
    void deliver(const std::string& name);
    void deliver(const std::string& name, const nlohmann::json& userInfo, const std::string& sender = ":1.99");

    const std::vector<Posted>& posted() const { return posted_; }
    std::size_t postedCount(const std::string& name) const;
    std::size_t observerCount(const std::string& name) const;
    void setFailPosts(bool fail) { failPosts_ = fail; }
    // For each flush(), how many notifications had been posted by then.
    const std::vector<std::size_t>& flushedAfter() const { return flushedAfter_; }

private:
    struct Observers {
        std::uint64_t nextId = 1;
        std::multimap<std::string, std::pair<std::uint64_t, std::shared_ptr<Handler>>> handlers;
    };

    std::vector<Posted> posted_;
    std::shared_ptr<Observers> observers_;
    bool failPosts_ = false;
    std::vector<std::size_t> flushedAfter_;
};

}  // namespace tessarine::testing
