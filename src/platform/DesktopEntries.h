#pragma once
// The desktop entries (".desktop" files) of installed applications, found
// as the XDG base directories say: "applications/" under $XDG_DATA_HOME
// (~/.local/share when unset), then under each folder of $XDG_DATA_DIRS
// (/usr/local/share:/usr/share when unset). The first folder holding the
// file decides: an entry there marked "Hidden=true" counts as deleted, and
// hides the entries of the same name further down. Thread-safe; reads the
// environment.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The folders searched, in order.
std::vector<std::filesystem::path> desktopEntryFolders();

// The entry named `fileName` ("com.example.App.desktop"); none when no
// folder holds it or the one that does marks it hidden.
std::optional<std::filesystem::path> findDesktopEntry(const std::string& fileName);

}  // namespace tessarine
