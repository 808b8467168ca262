#include "platform/apertium/ApertiumTranslationBackend.h"

#include "language/AppleTranslationService.h"
#include "language/TranslationEngine.h"
#include "language/testing/ManualTranslationWorker.h"
#include "platform/UserDefaults.h"
#include "platform/linux/PosixProcessRunner.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/RunningAsync.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Runs a shell script of the test in place of the `apertium` program, with
// the same arguments, and records the argument lists.
class StandInApertium final : public ProcessRunner {
public:
    StandInApertium(const TempDir& dir, const std::string& script) : script_(dir / "apertium") {
        writeFile(script_, "#!/bin/sh\n" + script + "\n");
        fs::permissions(script_, fs::perms::owner_all);
    }
    std::optional<fs::path> findExecutable(const std::string& name) const override {
        if (name == "apertium") return script_;
        return real_.findExecutable(name);
    }
    ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override {
        {
            std::lock_guard lock(mutex_);
            runs_.push_back(argv);
        }
        auto replaced = argv;
        if (!replaced.empty() && replaced[0] == "apertium") replaced[0] = script_.string();
        return real_.run(replaced, timeLimit);
    }
    bool launch(const std::vector<std::string>&) override { return false; }
    std::vector<std::vector<std::string>> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    fs::path script_;
    PosixProcessRunner real_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> runs_;
};

std::vector<TranslationBackendRequest> requestsOf(const std::vector<std::string>& texts) {
    std::vector<TranslationBackendRequest> requests;
    for (std::size_t i = 0; i < texts.size(); ++i) requests.push_back({"id-" + std::to_string(i), texts[i]});
    return requests;
}

std::string errorOf(ApertiumTranslationBackend& backend, const std::vector<std::string>& texts,
                    Duration limit = seconds(10), std::stop_token stop = {}) {
    try {
        backend.translate("en", "es", requestsOf(texts), limit, stop);
    } catch (const TranslationBackendError& e) {
        return e.what();
    }
    return "no error";
}

class ApertiumTranslationBackendTest : public ::testing::Test {
protected:
    ApertiumTranslationBackendTest() { writeFile(modes / "eng-spa.mode", "lt-proc …\n"); }
    TempDir dir;
    fs::path modes = dir / "modes";
};

TEST_F(ApertiumTranslationBackendTest, PairIsInstalledWithTheProgramAndItsModeFile) {
    testing::FakeProcessRunner processes;
    ApertiumTranslationBackend backend(processes, modes);
    writeFile(modes / "slv-hbs_HR.mode", "");
    EXPECT_EQ(backend.availability("en", "es"), TranslationAvailability::supported);  // no program
    processes.install("apertium");
    struct Case {
        std::string source, target;
        TranslationAvailability expected;
    };
    const std::vector<Case> cases{
        {"en", "es", TranslationAvailability::installed},
        {"sl", "hr", TranslationAvailability::installed},
        {"es", "en", TranslationAvailability::supported},
        {"fr", "es", TranslationAvailability::supported},
        {"ro", "es", TranslationAvailability::supported},
        {"es", "ro", TranslationAvailability::unsupported},
        {"en", "fr", TranslationAvailability::unsupported},
        {"en", "de", TranslationAvailability::unsupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backend.availability(c.source, c.target), c.expected) << c.source << "-" << c.target;
}

TEST_F(ApertiumTranslationBackendTest, BatchIsOneRunWithTheTextsOneALineAndLineIAnswersTextI) {
    // Upper-cases the input into the output file, with a space at both ends.
    StandInApertium processes(dir, R"(sed 's/.*/ \U&\E /' "$5" > "$6")");
    ApertiumTranslationBackend backend(processes, modes);
    const auto responses =
        backend.translate("en", "es", requestsOf({"one; $(id) `x`", "two\nlines", "three"}), seconds(10), {});

    ASSERT_EQ(responses.size(), 3u);
    const std::vector<std::string> expected{"ONE; $(ID) `X`", "TWO LINES", "THREE"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(responses[i].clientIdentifier, "id-" + std::to_string(i));
        EXPECT_EQ(responses[i].targetText, expected[i]);
    }
    const auto runs = processes.runs();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 7u);
    EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + 5),
              (std::vector<std::string>{"apertium", "-u", "-f", "txt", "eng-spa"}));
    const fs::path input = runs[0][5], output = runs[0][6];
    EXPECT_EQ(input.parent_path(), output.parent_path());
    EXPECT_FALSE(fs::exists(input.parent_path()));  // removed with the batch's files
}

TEST_F(ApertiumTranslationBackendTest, BatchFailsWhenTheProgramFailsOrAnswersAnotherNumberOfLines) {
    struct Case {
        std::string script;
        std::string error;
    };
    const std::vector<Case> cases{
        {R"(head -n 1 "$5" > "$6")", "Apertium eng-spa answered 1 lines for 2 texts"},
        {R"(cat "$5" "$5" > "$6")", "Apertium eng-spa answered 4 lines for 2 texts"},
        {"echo 'Error: no mode'; echo more; exit 1", "Apertium eng-spa failed (exit code 1): Error: no mode"},
        {"exit 0", "Apertium eng-spa wrote no output"},
        {"sleep 5", "Apertium eng-spa did not answer in time"},
    };
    for (const auto& c : cases) {
        TempDir scriptDir;
        StandInApertium processes(scriptDir, c.script);
        ApertiumTranslationBackend backend(processes, modes);
        EXPECT_EQ(errorOf(backend, {"one", "two"}, seconds(0.3)), c.error) << c.script;
    }
}

TEST_F(ApertiumTranslationBackendTest, BatchThatCannotRunStartsNothing) {
    StandInApertium processes(dir, R"(cp "$5" "$6")");
    ApertiumTranslationBackend backend(processes, modes);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(errorOf(backend, {"one"}, seconds(10), stop.get_token()), "Apertium eng-spa: batch cancelled");
    try {
        backend.translate("en", "fr", requestsOf({"one"}), seconds(10), {});
        ADD_FAILURE() << "no error";
    } catch (const TranslationBackendError& e) {
        EXPECT_STREQ(e.what(), "Apertium cannot translate from en to fr on this machine");
    }
    EXPECT_TRUE(processes.runs().empty());
}

// ---- On the machine's own Apertium (apertium-eng-spa, from scripts/setup) ----

bool engSpaInstalled() {
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    return backend.availability("en", "es") == TranslationAvailability::installed;
}

TEST(ApertiumTranslationBackendOnApertium, BatchOfThreeLinesKeepsItsOrder) {
    ASSERT_TRUE(engSpaInstalled()) << "apertium-eng-spa is missing: run scripts/setup";
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    const auto responses =
        backend.translate("en", "es", requestsOf({"Thank you", "The black cat sleeps.", "Hello"}), seconds(10), {});
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_NE(responses[0].targetText.find("Gracias"), std::string::npos) << responses[0].targetText;
    EXPECT_NE(responses[1].targetText.find("gato"), std::string::npos) << responses[1].targetText;
    EXPECT_NE(responses[2].targetText.find("Hola"), std::string::npos) << responses[2].targetText;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(responses[i].clientIdentifier, "id-" + std::to_string(i));
}

TEST(ApertiumTranslationBackendOnApertium, PackStatesOfTheMachine) {
    ASSERT_TRUE(engSpaInstalled()) << "apertium-eng-spa is missing: run scripts/setup";
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    testing::ManualMainQueue queue;
    testing::ManualTranslationWorker worker;
    MemoryUserDefaults defaults;
    AppleTranslationService service(backend, worker, queue, defaults);
    EXPECT_EQ(service.checkStatus({Language::english, Language::spanish}), AppleTranslationStatus::installed);
    if (!fs::exists(fs::path(ApertiumTranslationBackend::kDefaultModesFolder) / "fr-es.mode")) {
        EXPECT_EQ(service.checkStatus({Language::french, Language::spanish}), AppleTranslationStatus::downloadable);
    }
    EXPECT_EQ(service.checkStatus({Language::english, Language::french}), AppleTranslationStatus::unsupported);
}

TEST(ApertiumTranslationBackendOnApertium, TranslationEngineTranslatesALiveLine) {
    ASSERT_TRUE(engSpaInstalled()) << "apertium-eng-spa is missing: run scripts/setup";
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    testing::ManualMainQueue queue;
    testing::ManualTranslationWorker worker;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    AppleTranslationService service(backend, worker, queue, defaults);
    TranslationEngine engine(
        service, [](std::string, Language, Language) -> Async<std::vector<std::string>> { co_return std::vector<std::string>{}; }, queue, log);

    testsupport::RunningAsync<std::string> line(engine.translateLive("I want to learn English.", Language::english,
                                                                     Language::spanish));
    queue.runPending();
    ASSERT_EQ(worker.runAll(), 1u);  // the batch, on this thread
    queue.runPending();
    ASSERT_TRUE(line.isFinished());
    const auto spanish = line.result();
    EXPECT_NE(spanish.find("aprender"), std::string::npos) << spanish;
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tessarine
