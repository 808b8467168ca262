#pragma once
// Runs programs with posix_spawn: the argument list goes to the program as
// it is (never through a shell), the environment is the process's own,
// standard input is /dev/null. run() collects standard output and error
// through one pipe and kills a program that outlives its time limit;
// launch() leaves the program running on its own, in a session of its own,
// and a detached thread reaps it when it ends (the reporting form reads its
// error output on that thread, passes it on to this process's and reports
// it with the exit status). Every child starts with default signal handling
// and no blocked signal. Thread-safe.

#include "platform/ProcessRunner.h"

namespace tessarine {

class PosixProcessRunner final : public ProcessRunner {
public:
    std::optional<std::filesystem::path> findExecutable(const std::string& name) const override;
    ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override;
    bool launch(const std::vector<std::string>& argv) override;
    bool launch(const std::vector<std::string>& argv, std::function<void(const ProcessResult&)> ended) override;
};

}  // namespace tessarine
