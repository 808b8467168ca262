// The settings window's content made from the real services on a private
// data folder without a session bus: it opens on the engines tab, the other
// tabs' parts plug in, and the languages tab's pack download fails without
// a package installer, with its one console line.

#include "app/SettingsWindowContent.h"

#include "app/ShellWindows.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/settings/ASREngineSelectionView.h"
#include "ui/settings/AudioSettingsView.h"
#include "ui/settings/DisplaySettingsView.h"
#include "ui/settings/MainSettingsView.h"
#include "ui/shell/ShellWindowSlot.h"
#include "ui/vocabulary/LanguageStatisticsView.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

class SettingsWindowContentTest : public ::testing::Test {
protected:
    testsupport::TempXdgHome home;
    testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                               std::string("unix:path=") + (home.root() / "no-bus").string()};
    void SetUp() override { uitest::application(); }
};

TEST_F(SettingsWindowContentTest, OpensOnTheEnginesTabWithTheGivenParts) {
    AppServices services;
    int enginesBuilt = 0;
    SettingsWindowParts parts;
    parts.engines = [&]() -> QWidget* {
        ++enginesBuilt;
        return new QLabel(QStringLiteral("engines part"));
    };
    std::unique_ptr<QWidget> content(makeSettingsWindowContent(services, std::move(parts)));
    content->show();
    auto* view = uitest::findWidget<ui::MainSettingsView>(content.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(700, 640));
    EXPECT_EQ(enginesBuilt, 1);
    EXPECT_TRUE(view->tabButton(SettingsTab::engines)->tab().isSelected);
    EXPECT_EQ(view->tabButton(SettingsTab::account)->tab().title, "Compte");

    view->tabButton(SettingsTab::languages)->click();
    view->tabButton(SettingsTab::statistics)->click();
    EXPECT_NE(uitest::findWidget<ui::LanguageStatisticsView>(view->content()), nullptr);
    view->tabButton(SettingsTab::account)->click();
    view->tabButton(SettingsTab::engines)->click();
    EXPECT_EQ(enginesBuilt, 2);
    uitest::processEvents();
    content.reset();
    uitest::processEvents();
}

// The window the tray menu opens holds the program's own tabs, not
// placeholders, and a second opening starts on the engines tab again.
TEST_F(SettingsWindowContentTest, TheReglagesWindowShowsTheProgramsTabs) {
    AppServices services;
    ShellWindows windows(services);
    for (int opening = 0; opening < 2; ++opening) {
        windows.settingsWindow().open();
        QWidget* content = windows.settingsWindow().content();
        ASSERT_NE(content, nullptr);
        auto* view = uitest::findWidget<ui::MainSettingsView>(content);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->tabButton(SettingsTab::engines)->tab().isSelected) << "opening " << opening;
        EXPECT_NE(uitest::findWidget<ui::ASREngineSelectionView>(view->content()), nullptr);
        view->tabButton(SettingsTab::display)->click();
        EXPECT_NE(uitest::findWidget<ui::DisplaySettingsView>(view->content()), nullptr);
        view->tabButton(SettingsTab::troubleshooting)->click();
        EXPECT_NE(uitest::findWidget<ui::AudioSettingsTab>(view->content()), nullptr);
        uitest::processEvents();
    }
    if (QWidget* window = windows.settingsWindow().window()) window->close();
    uitest::processEvents();
}

TEST_F(SettingsWindowContentTest, TranslationPackagesComeFromTheApertiumTable) {
    EXPECT_EQ(AppServices::translationPackage({Language::french, Language::spanish}), "apertium-fr-es");
    EXPECT_EQ(AppServices::translationPackage({Language::english, Language::spanish}), "apertium-eng-spa");
    EXPECT_EQ(AppServices::translationPackage({Language::english, Language::french}), std::nullopt);
    EXPECT_TRUE(AppServices::dataLicencesAddress().ends_with("/resources/DATA-LICENCES.md"));
}

}  // namespace
}  // namespace tessarine
