/*
 * Builds a new SQLite file from a list of words, filling its table within one transaction through
 * a single reused statement.
 */
#include "support/DictionaryPackFile.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tessarine::testsupport {

void writeDictionaryPack(const std::filesystem::path& path, const std::vector<DictionaryPackWord>& words,
                         bool indexed) {
    std::error_code ignored;
    // An older file would make CREATE TABLE fail; a missing one is no error.
    std::filesystem::remove(path, ignored);
    std::filesystem::create_directories(path.parent_path(), ignored);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // A failed open usually still yields a handle that must be closed.
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path.string());
    }
    auto exec = [&](const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is copied before SQLite's buffer is freed.
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            sqlite3_close(db);
            throw std::runtime_error(message);
        }
    };
    exec("CREATE TABLE words (word TEXT, ipa TEXT, pos TEXT, def TEXT, tr TEXT, ex TEXT)");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO words VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (const DictionaryPackWord& w : words) {
        sqlite3_bind_text(insert, 1, w.word.c_str(), -1, SQLITE_TRANSIENT);
        int column = 2;
        // The order must match the table's columns 2 to 6. A missing ipa binds NULL at 2, and pos
        // still lands at 3.
        for (const auto* value : {&w.ipa, &w.pos, &w.def, &w.tr, &w.ex}) {
            if (*value)
                sqlite3_bind_text(insert, column, (*value)->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(insert, column);
            ++column;
        }
        sqlite3_step(insert);
        // A statement that has been stepped takes new bindings only after a reset.
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses while a statement is open.
    sqlite3_finalize(insert);
    exec("COMMIT");
    if (indexed) exec("CREATE INDEX words_word ON words (word)");
    sqlite3_close(db);
}

}  // namespace tessarine::testsupport
