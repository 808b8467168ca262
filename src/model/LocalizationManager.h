#pragma once
// The interface language and its strings table. Views look texts up by key
// (localizedString) and subscribe to redraw when the language or the table
// changes. A change of language is written into the learner's profile; the
// table follows only through an explicit loadStrings().
//
// Tables are JSON objects from key to text, one file per interface language
// named after its code ("fr.json") in the strings folder given at creation
// (resources/strings/ in the source tree).
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "model/Language.h"
#include "model/UserProfileHolder.h"
#include "platform/Log.h"
#include "platform/Observable.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tessarine {

class LocalizationManager {
public:
    using StringTable = std::map<std::string, std::string, std::less<>>;

    // Takes the interface language from the holder's profile and loads its table.
    LocalizationManager(UserProfileHolder& profiles, Log& log, std::filesystem::path stringsDirectory);
    LocalizationManager(const LocalizationManager&) = delete;
    LocalizationManager& operator=(const LocalizationManager&) = delete;

    Language currentLanguage() const { return currentLanguage_.get(); }
    // Makes `language` the interface language and stores it in the profile
    // (also when it is already current). Does not reload the table.
    void setCurrentLanguage(Language language);

    // Empty until a table has been loaded.
    const StringTable& localizedStrings() const { return localizedStrings_.get(); }
    // Replaces the table with that of the current language; a missing or
    // unreadable table is logged and leaves the previous one in place.
    void loadStrings();
    // The table's text for `key`, or the key itself.
    std::string localizedString(std::string_view key) const;

    // Called after every change of language and every table loaded.
    [[nodiscard]] Subscription subscribe(std::function<void()> handler);

private:
    void languageDidChange();

    UserProfileHolder& profiles_;
    Log& log_;
    std::filesystem::path stringsDirectory_;
    Observable<Language> currentLanguage_;
    Observable<StringTable> localizedStrings_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
