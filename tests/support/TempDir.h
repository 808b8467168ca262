#pragma once
// A temporary folder removed with everything in it when the object goes, and
// a scoped XDG home (data, config, cache) inside one.

#include <filesystem>
#include <optional>
#include <string>

namespace tessarine::testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME inside a temporary folder.
class TempXdgHome {
public:
    TempXdgHome();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path dataHome() const { return dir_.path() / "data"; }
    std::filesystem::path configHome() const { return dir_.path() / "config"; }
    std::filesystem::path cacheHome() const { return dir_.path() / "cache"; }

private:
    TempDir dir_;
    ScopedEnv home_, data_, config_, cache_;
};

}  // namespace tessarine::testsupport
