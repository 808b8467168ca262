#pragma once
// A write of a store that the program did not live to finish: a child
// process writes the file with atomicWriteFile() and is killed by the system
// in the middle of it (its file-size limit is passed), as a killed program or
// a stopped machine would leave it.

#include <filesystem>

namespace tessarine::testsupport {

// Writes `path` in a child killed half-way; returns the file the write left
// behind (beside the file it was to replace), or an empty path, with a test
// failure, when none was left.
std::filesystem::path leaveInterruptedWrite(const std::filesystem::path& path);

}  // namespace tessarine::testsupport
