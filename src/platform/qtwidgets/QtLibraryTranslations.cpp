/*
 * Swaps the catalogue that translates Qt's built-in texts, keeping at most one translator
 * installed and removing it from the application before it is freed.
 */
#include "platform/qtwidgets/QtLibraryTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tessarine {

QtLibraryTranslations::QtLibraryTranslations(std::filesystem::path folder) : folder_(std::move(folder)) {}

QtLibraryTranslations::~QtLibraryTranslations() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

std::filesystem::path QtLibraryTranslations::defaultFolder() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
}

bool QtLibraryTranslations::use(std::string_view languageCode) {
    // The old catalogue goes first, so a failed load leaves Qt's texts in English and not in the
    // previous language.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    const QString code = QString::fromUtf8(languageCode.data(), static_cast<qsizetype>(languageCode.size()));
    // An empty code counts as English.
    if (code.isEmpty() || code == QStringLiteral("en")) return true;
    // The locale's forms, most precise first ("zh" finds qtbase_zh_CN.qm).
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QString::fromStdString(folder_.string())))
        return false;
    // Qt does not take ownership of the translator, so the member must keep it alive while
    // installed.
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
    return true;
}

}  // namespace tessarine
