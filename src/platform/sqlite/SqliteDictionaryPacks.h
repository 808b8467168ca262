#pragma once
// The companion player's dictionary packs through SQLite (see
// platform/DictionaryPacks.h for the contract).
//
// Each pack is opened once, read-only in full-mutex mode (never "immutable":
// the companion may replace the file), on its pair's first query, and kept
// open until the instance is destroyed; a pack that is missing or fails to
// open is remembered as unavailable and not tried again. The folder is
// created when a query needs it. The only statement run is
// "SELECT ipa, pos, def, tr, ex FROM words WHERE word = ? LIMIT 1".
//
// Thread-safe: one lock guards the open connections, the unavailable pairs,
// each open and each statement from preparation to finalisation, so
// statements on all packs run one at a time.

#include "platform/DictionaryPacks.h"
#include "platform/Log.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;

namespace tessarine {

class SqliteDictionaryPacks final : public DictionaryPacks {
public:
    // The flags of every open: read-only plus full mutex.
    static constexpr int kOpenFlags = 0x00000001 | 0x00010000;  // 65537

    // $XDG_DATA_HOME/TessarinePlayer/Dictionaries (default
    // ~/.local/share/...), beside this application's own folder. Not created.
    static std::filesystem::path defaultFolder();

    SqliteDictionaryPacks(Log& log, std::filesystem::path folder);
    ~SqliteDictionaryPacks() override;
    SqliteDictionaryPacks(const SqliteDictionaryPacks&) = delete;
    SqliteDictionaryPacks& operator=(const SqliteDictionaryPacks&) = delete;

    std::optional<DictionaryPackRow> query(std::string_view word, std::string_view pairKey) override;
    bool hasPack(std::string_view pairKey) override;

    // The folder, created with its parents if missing (a failure is ignored).
    std::filesystem::path dictionariesFolder() const;

private:
    // The pack's connection, opening it on first use; none when unavailable.
    // Called with the lock held.
    sqlite3* openPackLocked(const std::string& pairKey);

    Log& log_;
    const std::filesystem::path folder_;

    std::mutex lock_;
    std::map<std::string, sqlite3*, std::less<>> connections_;
    std::set<std::string, std::less<>> unavailable_;
    // Rows that had to be cut, by pair key and word, as cut: SQLite reads
    // such a row whole (tens of megabytes take it most of a second), so it
    // is read once per run. At most kMaxCutRowsKept.
    static constexpr std::size_t kMaxCutRowsKept = 64;
    std::map<std::pair<std::string, std::string>, DictionaryPackRow> cutRows_;
};

}  // namespace tessarine
