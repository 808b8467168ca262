#pragma once
// Qt's own texts (the labels of its file dialog, its standard buttons, its
// context menus) in one language: Qt's translation catalogue for that
// language, installed in the application while this lives. English, Qt's
// own, needs none; a language the system has no catalogue for stays English.
//
// Main (GUI) thread only, after the application object exists.

#include <filesystem>
#include <memory>
#include <string_view>

class QTranslator;

namespace tessarine {

class QtLibraryTranslations {
public:
    // `folder`: where the catalogues are (qtbase_<language>.qm); Qt's own
    // translations folder by default.
    explicit QtLibraryTranslations(std::filesystem::path folder = defaultFolder());
    ~QtLibraryTranslations();
    QtLibraryTranslations(const QtLibraryTranslations&) = delete;
    QtLibraryTranslations& operator=(const QtLibraryTranslations&) = delete;

    // Replaces the catalogue in use with that of `languageCode` ("fr",
    // "pt", "zh"); false when there is none (Qt's texts are then English).
    bool use(std::string_view languageCode);

    static std::filesystem::path defaultFolder();

private:
    std::filesystem::path folder_;
    std::unique_ptr<QTranslator> translator_;
};

}  // namespace tessarine
