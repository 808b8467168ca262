#include "platform/sqlite/SqliteDictionaryPacks.h"

#include "platform/Files.h"
#include "platform/Unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

namespace tessarine {

static_assert(SqliteDictionaryPacks::kOpenFlags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX));

namespace {

constexpr const char* kStatement = "SELECT ipa, pos, def, tr, ex FROM words WHERE word = ? LIMIT 1";

// Pair keys are made of language codes; anything else could name a file
// outside the folder.
bool isPairKey(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return std::nullopt;
    const int bytes = sqlite3_column_bytes(statement, column);
    if (bytes <= 0) return std::nullopt;
    // A pack is another program's file: its text is made valid UTF-8 here,
    // before it reaches a card, a gloss or a stored session.
    return unicode::toValidUtf8(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)));
}

}  // namespace

std::filesystem::path SqliteDictionaryPacks::defaultFolder() {
    return applicationSupportDirectory().parent_path() / "TessarinePlayer" / "Dictionaries";
}

SqliteDictionaryPacks::SqliteDictionaryPacks(Log& log, std::filesystem::path folder)
    : log_(log), folder_(std::move(folder)) {}

SqliteDictionaryPacks::~SqliteDictionaryPacks() {
    for (auto& [key, connection] : connections_) sqlite3_close_v2(connection);
}

std::filesystem::path SqliteDictionaryPacks::dictionariesFolder() const {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    return folder_;
}

sqlite3* SqliteDictionaryPacks::openPackLocked(const std::string& pairKey) {
    if (const auto it = connections_.find(pairKey); it != connections_.end()) return it->second;
    if (unavailable_.count(pairKey)) return nullptr;

    const std::filesystem::path path = dictionariesFolder() / (pairKey + ".sqlite");
    std::error_code error;
    // Only a regular file: opening a FIFO or a device could block or read
    // something that is not a pack.
    if (std::filesystem::is_regular_file(path, error)) {
        sqlite3* connection = nullptr;
        const int status = sqlite3_open_v2(path.c_str(), &connection, kOpenFlags, nullptr);
        if (status == SQLITE_OK) {
            connections_.emplace(pairKey, connection);
            log_.line("📚 SharedDictionaries : pack " + pairKey + " ouvert");
            return connection;
        }
        log_.line("⚠️ SharedDictionaries : ouverture impossible de " + pairKey);
        sqlite3_close_v2(connection);  // a failed open may still leave a handle
    }
    unavailable_.insert(pairKey);
    return nullptr;
}

bool SqliteDictionaryPacks::hasPack(std::string_view pairKey) {
    if (!isPairKey(pairKey)) return false;
    std::lock_guard guard(lock_);
    return openPackLocked(std::string(pairKey)) != nullptr;
}

std::optional<DictionaryPackRow> SqliteDictionaryPacks::query(std::string_view word, std::string_view pairKey) {
    if (!isPairKey(pairKey)) return std::nullopt;
    std::lock_guard guard(lock_);
    sqlite3* connection = openPackLocked(std::string(pairKey));
    if (!connection) return std::nullopt;

    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, kStatement, -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    sqlite3_bind_text(statement, 1, word.data(), static_cast<int>(word.size()), SQLITE_TRANSIENT);
    std::optional<DictionaryPackRow> row;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        row.emplace();
        row->ipa = textColumn(statement, 0);
        row->partOfSpeech = textColumn(statement, 1);
        row->definition = textColumn(statement, 2);
        row->translations = textColumn(statement, 3);
        row->example = textColumn(statement, 4);
    }
    sqlite3_finalize(statement);
    return row;
}

}  // namespace tessarine
