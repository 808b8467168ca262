#pragma once
// Settings by key. Values are JSON values; byte strings ("data", such as the
// encoded learner profile) are kept apart from text so that a string setting
// never reads as data or the other way round. A stored text is always valid
// UTF-8: each bad byte sequence of a text given to setValue (object keys
// included) is stored as U+FFFD.
//
// Implementations: JsonFileUserDefaults (the settings file) and
// MemoryUserDefaults. Main thread only unless an implementation says more.
//
// The JSON type is only declared here; code that reads or builds values
// includes <nlohmann/json.hpp> itself.

#include "platform/Observable.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class UnsavedWrite;

using Bytes = std::vector<std::uint8_t>;

class UserDefaults {
public:
    // What became of a change. The new value reads back at once either way;
    // a failure says why it could not be kept (for the settings file: why it
    // could not be written; the next change writes it again).
    struct WriteResult {
        std::optional<std::string> failure;  // none when the change was kept

        bool succeeded() const { return !failure.has_value(); }
        explicit operator bool() const { return succeeded(); }
    };

    virtual ~UserDefaults() = default;

    // The raw stored value; none when the key is absent.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual WriteResult setValue(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;

    // Typed reads: none when the key is absent or holds another type.
    // Integers read as doubles; a double with no fraction reads as an integer.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> intValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<Bytes> dataValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayValue(const std::string& key) const;

    // Reads with the platform's defaults for an absent key (false, 0, 0.0).
    bool boolForKey(const std::string& key) const { return boolValue(key).value_or(false); }
    std::int64_t intForKey(const std::string& key) const { return intValue(key).value_or(0); }
    double doubleForKey(const std::string& key) const { return doubleValue(key).value_or(0.0); }

    WriteResult setBool(const std::string& key, bool v);
    WriteResult setInt(const std::string& key, std::int64_t v);
    WriteResult setDouble(const std::string& key, double v);
    WriteResult setString(const std::string& key, const std::string& v);
    WriteResult setData(const std::string& key, const Bytes& bytes);
    WriteResult setStringArray(const std::string& key, const std::vector<std::string>& v);

    bool contains(const std::string& key) const;

    // The failed write to tell the learner of; none for settings that are
    // never written anywhere.
    virtual UnsavedWrite* unsavedWrite() { return nullptr; }

    // How data is kept inside a JSON value: {"$data": "<base64>"}.
    static nlohmann::json encodeData(const Bytes& bytes);
    static std::optional<Bytes> decodeData(const nlohmann::json& value);

    // Per-key change observation: `handler` runs after every write or removal
    // of `key`, synchronously on the thread that made the change (the main
    // thread, for every caller of the windows), after the change is visible
    // to reads. Ends when the subscription is destroyed; a handler may end
    // its own or another subscription while it runs.
    [[nodiscard]] Subscription observe(const std::string& key, std::function<void()> handler);

protected:
    // `value` with every text (strings and object keys, at any depth) made
    // valid UTF-8. Implementations store what this returns.
    static nlohmann::json withValidText(nlohmann::json value);

    // Implementations call this once per setValue/remove of `key`, without
    // holding a lock that a reader would need.
    void notifyChanged(const std::string& key) const;

    // Notifies when it goes out of scope: declared before an implementation's
    // lock guard, it reports the change after the lock is released.
    class ChangeNotice {
    public:
        ChangeNotice(const UserDefaults& owner, const std::string& key) : owner_(owner), key_(key) {}
        ~ChangeNotice() { owner_.notifyChanged(key_); }
        ChangeNotice(const ChangeNotice&) = delete;
        ChangeNotice& operator=(const ChangeNotice&) = delete;

    private:
        const UserDefaults& owner_;
        const std::string& key_;
    };

private:
    struct KeyObservers;
    static std::shared_ptr<KeyObservers> makeKeyObservers();
    std::shared_ptr<KeyObservers> keyObservers_ = makeKeyObservers();
};

class MemoryUserDefaults final : public UserDefaults {
public:
    MemoryUserDefaults();
    MemoryUserDefaults(const MemoryUserDefaults& other);
    MemoryUserDefaults& operator=(const MemoryUserDefaults& other);
    ~MemoryUserDefaults() override;

    std::optional<nlohmann::json> value(const std::string& key) const override;
    WriteResult setValue(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;

private:
    struct Values;
    std::unique_ptr<Values> values_;
};

}  // namespace tessarine
