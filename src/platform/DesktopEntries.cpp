/*
 * Builds the ordered list of application folders from the environment, then looks for a file name
 * in each until one holds it. The list is rebuilt on each lookup, so a changed environment takes
 * effect at once. Only the folder that first holds the file is consulted about hiding.
 */
#include "platform/DesktopEntries.h"

#include "platform/Text.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// "Hidden=true" in the [Desktop Entry] group.
bool isHidden(const fs::path& entry) {
    // A file that cannot be opened yields no lines and so counts as not hidden. The first Hidden
    // key in the main group decides.
    std::ifstream in(entry);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        const std::string_view text = text::trimmed(line, " \t\r");
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            // Other groups, such as those of actions, may carry keys of their own; leaving the
            // main group switches matching off.
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        if (text::trimmed(text.substr(0, equals), " \t\r") == "Hidden")
            return text::trimmed(text.substr(equals + 1), " \t\r") == "true";
    }
    return false;
}

}  // namespace

std::vector<fs::path> desktopEntryFolders() {
    std::vector<fs::path> folders;
    // A relative XDG_DATA_HOME is treated as unset and falls back to HOME; with neither, the list
    // has no per-user folder.
    if (const auto dataHome = environment("XDG_DATA_HOME"); dataHome && fs::path(*dataHome).is_absolute()) {
        folders.push_back(fs::path(*dataHome) / "applications");
    } else if (const auto home = environment("HOME")) {
        folders.push_back(fs::path(*home) / ".local" / "share" / "applications");
    }
    const std::string dataDirs = environment("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::size_t start = 0;
    // Start may equal the size after a trailing colon; that last piece is empty and skipped.
    while (start <= dataDirs.size()) {
        const auto colon = dataDirs.find(':', start);
        const std::string dir = dataDirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Relative entries are invalid and ignored, as the XDG rules say.
        if (!dir.empty() && fs::path(dir).is_absolute()) folders.push_back(fs::path(dir) / "applications");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

std::optional<fs::path> findDesktopEntry(const std::string& fileName) {
    // A slash would let the name reach outside the searched folders.
    if (fileName.empty() || fileName.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : desktopEntryFolders()) {
        const fs::path entry = folder / fileName;
        std::error_code error;
        if (!fs::is_regular_file(entry, error)) continue;
        // Stops instead of trying the next folder, so that a user's hidden entry masks the
        // system's.
        if (isHidden(entry)) return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

}  // namespace tessarine
