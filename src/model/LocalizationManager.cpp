/*
 * Keeps the current interface language and a table of texts, and lets callers subscribe to both.
 * The constructor takes the language from the user profile and loads the table of that language;
 * setCurrentLanguage writes a new choice back to the profile. Lookups fall back to the key, so a
 * missing entry still yields text.
 */
#include "model/LocalizationManager.h"

#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <system_error>

namespace tessarine {

namespace {

// A strings table is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxTableBytes = 1 << 20;

// All or nothing: a missing, oversized, unreadable or malformed file, or a single value that is
// not a string, gives none rather than a partial table.
std::optional<LocalizationManager::StringTable> readTable(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxTableBytes) return std::nullopt;
    auto text = readFile(file);
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so is turned away here too.
    if (!json.is_object()) return std::nullopt;
    LocalizationManager::StringTable table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return std::nullopt;
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

}  // namespace

LocalizationManager::LocalizationManager(UserProfileHolder& profiles, Log& log, std::filesystem::path stringsDirectory)
    : profiles_(profiles),
      log_(log),
      stringsDirectory_(std::move(stringsDirectory)),
      currentLanguage_(profiles.userProfile().appLanguage) {
    // Needs currentLanguage_ to be set already, since the file name comes from it.
    loadStrings();
}

void LocalizationManager::setCurrentLanguage(Language language) {
    mainThread_.check();
    // Must come first, because languageDidChange reads the language back from currentLanguage_.
    currentLanguage_.set(language);
    languageDidChange();
}

void LocalizationManager::languageDidChange() {
    mainThread_.check();
    // One field is changed in a copy of the whole profile, so the other settings are written back
    // as they were.
    UserProfile profile = profiles_.userProfile();
    profile.appLanguage = currentLanguage_.get();
    profiles_.setUserProfile(std::move(profile));
    // When saving does not succeed, only this log line is dropped; the new language stays set.
    if (profiles_.saveProfile()) log_.line("📋 VocabularyRepository: Saved user profile");
    log_.line("🌍 LocalizationManager: Changed language to " + std::string(englishName(currentLanguage_.get())));
}

void LocalizationManager::loadStrings() {
    mainThread_.check();
    const Language language = currentLanguage_.get();
    const std::string code(rawValue(language));
    auto table = readTable(stringsDirectory_ / (code + ".json"));
    // On failure the table held so far stays in place.
    if (!table) {
        log_.line("⚠️ LocalizationManager: Could not load strings for " + code);
        return;
    }
    // Counted before the move, after which the table's size is unspecified.
    const std::size_t count = table->size();
    localizedStrings_.set(std::move(*table));
    log_.line("✅ LocalizationManager: Loaded " + std::to_string(count) + " strings for " +
              std::string(englishName(language)));
}

std::string LocalizationManager::localizedString(std::string_view key) const {
    mainThread_.check();
    const auto& table = localizedStrings_.get();
    auto it = table.find(key);
    return it != table.end() ? it->second : std::string(key);
}

Subscription LocalizationManager::subscribe(std::function<void()> handler) {
    mainThread_.check();
    // Both observers call this one handler object, so any state it keeps is shared between them,
    // and it is not told which value changed.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto a = currentLanguage_.subscribe([shared](const Language&) { (*shared)(); });
    auto b = localizedStrings_.subscribe([shared](const StringTable&) { (*shared)(); });
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(std::move(a), std::move(b));
    // The caller holds one Subscription for both; its callback ends the language one first, then
    // the strings one.
    return Subscription([both] {
        both->first.reset();
        both->second.reset();
    });
}

}  // namespace tessarine
