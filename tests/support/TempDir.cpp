/*
 * Provides a scratch folder and environment changes that are undone when their objects are
 * destroyed.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tessarine::testsupport {

TempDir::TempDir() {
    // mkdtemp replaces the X's in this buffer, so the path is taken from it afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessarine-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied before the change below; an unset variable leaves old_ empty, so the destructor
    // unsets it again.
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

TempXdgHome::TempXdgHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / "cache").string()) {}

}  // namespace tessarine::testsupport
