// Desktop entries through the XDG folders: the user's folder first, then
// each of XDG_DATA_DIRS; a hidden entry deletes those below it.

#include "platform/DesktopEntries.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, because an ofstream does not create them and would fail without
// a word.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(DesktopEntries, SearchesTheUserFolderThenEachDataDir) {
    testsupport::TempXdgHome home;
    const fs::path a = home.root() / "a", b = home.root() / "b";
    // Four elements: a, a relative path, an empty one and b. The relative and the empty ones are
    // dropped, and the order of the others is kept.
    testsupport::ScopedEnv dirs("XDG_DATA_DIRS", a.string() + ":relative/dir::" + b.string());
    EXPECT_EQ(desktopEntryFolders(),
              (std::vector<fs::path>{home.dataHome() / "applications", a / "applications", b / "applications"}));

    const std::string file = "com.example.App.desktop";
    EXPECT_EQ(findDesktopEntry(file), std::nullopt);
    // The entry in b is written before the one in a, so when a wins below it is by the order of
    // the folders.
    write(b / "applications" / file, "[Desktop Entry]\nExec=b\n");
    EXPECT_EQ(findDesktopEntry(file), b / "applications" / file);
    write(a / "applications" / file, "[Desktop Entry]\nExec=a\n");
    EXPECT_EQ(findDesktopEntry(file), a / "applications" / file);

    // Hidden in a group other than [Desktop Entry] means nothing.
    write(home.dataHome() / "applications" / file, "[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=u\n");
    // The key counts only inside [Desktop Entry], so the user's entry is found and wins over a and
    // b.
    EXPECT_EQ(findDesktopEntry(file), home.dataHome() / "applications" / file);
    // Spaces around the equals sign are accepted. The entries in a and b still exist, but the
    // search ends at the hidden one instead of going on to them.
    write(home.dataHome() / "applications" / file, "[Desktop Entry]\nHidden = true\n");
    EXPECT_EQ(findDesktopEntry(file), std::nullopt);

    EXPECT_EQ(findDesktopEntry("../applications/" + file), std::nullopt);
    EXPECT_EQ(findDesktopEntry(""), std::nullopt);
}

TEST(DesktopEntries, DefaultsWithoutTheVariables) {
    testsupport::TempXdgHome home;
    // Both variables are removed, so the user's folder is derived from the home directory and the
    // system folders are the two standard ones.
    testsupport::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    testsupport::ScopedEnv dirs("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(desktopEntryFolders(),
              (std::vector<fs::path>{home.root() / ".local/share/applications", "/usr/local/share/applications",
                                     "/usr/share/applications"}));
}

}  // namespace
}  // namespace tessarine
