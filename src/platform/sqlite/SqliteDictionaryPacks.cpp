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
    return !key.empty() &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// The column's text, cut at the bound (for the translations, after the last
// "|" within it); `cut` gets the column's size when it was cut.
std::optional<std::string> textColumn(sqlite3_stmt* statement, int column, bool isList, std::size_t& cut) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return std::nullopt;
    const int bytes = sqlite3_column_bytes(statement, column);
    if (bytes <= 0) return std::nullopt;
    std::string_view view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
    if (view.size() > DictionaryPackRow::kMaxColumnBytes) {
        cut = view.size();
        std::size_t end = DictionaryPackRow::kMaxColumnBytes;
        if (isList) {
            const std::size_t bar = view.substr(0, end + 1).rfind('|');
            if (bar != std::string_view::npos) end = bar;
        }
        // Not inside a character.
        while (end > 0 && (static_cast<unsigned char>(view[end]) & 0xC0) == 0x80) --end;
        view = view.substr(0, end);
    }
    // A pack is another program's file: its text is made valid UTF-8 here,
    // before it reaches a card, a gloss or a stored session (a character cut
    // in two by the bound goes too).
    std::string valid = unicode::toValidUtf8(view);
    if (valid.empty()) return std::nullopt;
    return valid;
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
    std::pair<std::string, std::string> rowKey{std::string(pairKey), std::string(word)};
    if (const auto kept = cutRows_.find(rowKey); kept != cutRows_.end()) return kept->second;

    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, kStatement, -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    sqlite3_bind_text(statement, 1, word.data(), static_cast<int>(word.size()), SQLITE_TRANSIENT);
    std::optional<DictionaryPackRow> row;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        row.emplace();
        std::size_t cut[5] = {};
        row->ipa = textColumn(statement, 0, false, cut[0]);
        row->partOfSpeech = textColumn(statement, 1, false, cut[1]);
        row->definition = textColumn(statement, 2, false, cut[2]);
        row->translations = textColumn(statement, 3, true, cut[3]);
        row->example = textColumn(statement, 4, false, cut[4]);
        static constexpr const char* names[5] = {"ipa", "pos", "def", "tr", "ex"};
        std::string cutColumns;
        for (int i = 0; i < 5; ++i) {
            if (cut[i] == 0) continue;
            if (!cutColumns.empty()) cutColumns += ", ";
            cutColumns += std::string(names[i]) + " (" + std::to_string(cut[i]) + " octets)";
        }
        if (!cutColumns.empty()) {
            log_.line("⚠️ SharedDictionaries : ligne trop longue dans " + std::string(pairKey) + ", coupée à " +
                      std::to_string(DictionaryPackRow::kMaxColumnBytes) + " octets : " + cutColumns);
            if (cutRows_.size() >= kMaxCutRowsKept) cutRows_.erase(cutRows_.begin());
            cutRows_.emplace(std::move(rowKey), *row);
        }
    }
    sqlite3_finalize(statement);
    return row;
}

}  // namespace tessarine
