#pragma once

// The whole content of a file as text; empty when it cannot be read.

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>

namespace tessarine::testsupport {

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // A read that fails midway: a /proc file of a process that ended
        // between the open and the read ("No such process").
        return {};
    }
}

}  // namespace tessarine::testsupport
