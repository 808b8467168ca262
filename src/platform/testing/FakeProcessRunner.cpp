/*
 * Answers from a table keyed by the whole argument list and records what was asked; no process is
 * started. One mutex guards the tables, the records and the failure switch. That switch affects
 * launches only: run() still answers while launches fail.
 */
#include "platform/testing/FakeProcessRunner.h"

namespace tessarine::testing {

void FakeProcessRunner::install(const std::string& name) {
    std::lock_guard guard(mutex_);
    installed_.insert(name);
}

void FakeProcessRunner::setResult(const std::vector<std::string>& argv, ProcessResult result) {
    std::lock_guard guard(mutex_);
    results_[argv] = std::move(result);
}

void FakeProcessRunner::setLaunchFails(bool fails) {
    std::lock_guard guard(mutex_);
    launchFails_ = fails;
}

std::vector<std::vector<std::string>> FakeProcessRunner::runs() const {
    std::lock_guard guard(mutex_);
    return runs_;
}

std::vector<std::vector<std::string>> FakeProcessRunner::launches() const {
    std::lock_guard guard(mutex_);
    return launches_;
}

std::optional<std::filesystem::path> FakeProcessRunner::findExecutable(const std::string& name) const {
    std::lock_guard guard(mutex_);
    // Only findExecutable() looks at the installed names; running or launching a program does not
    // require it to be installed.
    if (!installed_.count(name)) return std::nullopt;
    return std::filesystem::path("/usr/bin") / name;
}

ProcessResult FakeProcessRunner::run(const std::vector<std::string>& argv, Duration) {
    std::lock_guard guard(mutex_);
    runs_.push_back(argv);
    // The match is exact, argument by argument: a result set for {"a", "b"} does not answer {"a"},
    // which gets exit code 0.
    if (auto it = results_.find(argv); it != results_.end()) return it->second;
    return exited(0);
}

bool FakeProcessRunner::launch(const std::vector<std::string>& argv) {
    std::lock_guard guard(mutex_);
    if (launchFails_) return false;
    launches_.push_back(argv);
    return true;
}

bool FakeProcessRunner::launch(const std::vector<std::string>& argv, std::function<void(const ProcessResult&)> ended) {
    ProcessResult result = exited(0);
    {
        std::lock_guard guard(mutex_);
        // A failed launch is not recorded, and `ended` is never called.
        if (launchFails_) return false;
        launches_.push_back(argv);
        if (auto it = results_.find(argv); it != results_.end()) result = it->second;
    }
    // Called after the lock is released, since the mutex is not recursive and the callback may use
    // this runner again. It runs before launch() returns.
    if (ended) ended(result);
    return true;
}

ProcessResult FakeProcessRunner::exited(int code, std::string output) {
    ProcessResult result;
    result.started = true;
    result.exitCode = code;
    result.output = std::move(output);
    return result;
}

}  // namespace tessarine::testing
