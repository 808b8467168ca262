#pragma once
// A process runner that runs nothing: it records every argument list and
// answers what the test set for it (a successful run by default). Programs
// are installed only when the test says so. Thread-safe.

#include "platform/ProcessRunner.h"

#include <map>
#include <mutex>
#include <set>

namespace tessarine::testing {

class FakeProcessRunner final : public ProcessRunner {
public:
    // Makes findExecutable find the program as /usr/bin/<name>.
    void install(const std::string& name);
    // The answer to later runs of exactly this argument list.
    void setResult(const std::vector<std::string>& argv, ProcessResult result);
    // Makes launch() fail.
    void setLaunchFails(bool fails);

    std::vector<std::vector<std::string>> runs() const;
    std::vector<std::vector<std::string>> launches() const;

    std::optional<std::filesystem::path> findExecutable(const std::string& name) const override;
    ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override;
    bool launch(const std::vector<std::string>& argv) override;
    // Recorded with the others, and ended at once with the result set for
    // the argument list (a successful run by default).
    bool launch(const std::vector<std::string>& argv, std::function<void(const ProcessResult&)> ended) override;

    // A result of a run that ended with this exit code and output.
    static ProcessResult exited(int code, std::string output = {});

private:
    mutable std::mutex mutex_;
    std::set<std::string> installed_;
    std::map<std::vector<std::string>, ProcessResult> results_;
    std::vector<std::vector<std::string>> runs_;
    std::vector<std::vector<std::string>> launches_;
    bool launchFails_ = false;
};

}  // namespace tessarine::testing
