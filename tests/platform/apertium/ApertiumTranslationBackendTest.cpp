/*
 * Tests a translation backend that drives Apertium in two ways: one run of the program per batch,
 * with an input and an output file, or a chain of stages that stays alive and exchanges NUL-ended
 * blocks. A mode file in a folder decides which way a direction takes, so most tests write their
 * own mode files and shell scripts into a temporary folder and then build the backend on it. The
 * process runner records the per-batch runs, and an empty record shows that the kept stages did
 * the work. Directions without a mode of their own go through a pivot language in two legs. The
 * last tests need the machine's own Apertium and its language data.
 */
#include "platform/apertium/ApertiumTranslationBackend.h"

#include "platform/Files.h"
#include "platform/apertium/ApertiumPipeline.h"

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

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A time limit the tests do not mean to reach: room for any answer on a
// loaded machine. The tests of the limit itself give a child that never
// answers a short one.
constexpr Duration kAmpleLimit = seconds(120);

// Creates missing parent folders and replaces a file that is already there. The stream is a
// temporary, so the file is closed when the statement ends and a script can be run straight after.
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
        // The script is started as a program of its own, so it needs the execute permission that a
        // newly written file lacks.
        fs::permissions(script_, fs::perms::owner_all);
    }
    // Only the name `apertium` leads to the script; other names are looked up on the machine. The
    // backend therefore finds the program even where Apertium is not installed.
    std::optional<fs::path> findExecutable(const std::string& name) const override {
        if (name == "apertium") return script_;
        return real_.findExecutable(name);
    }
    ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override {
        {
            // The lock covers the record alone and is released before the child runs, so runs()
            // never waits for a slow script. The arguments are kept as the backend gave them,
            // before the program name is replaced, which lets a test compare with "apertium".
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
        // Returns a copy made under the lock, so the caller can go through it while further runs
        // are recorded.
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
    // The identifier carries the position in the batch: the third text gets "id-2". A test can so
    // tell an answer in the wrong place from a wrong answer.
    for (std::size_t i = 0; i < texts.size(); ++i) requests.push_back({"id-" + std::to_string(i), texts[i]});
    return requests;
}

std::string errorOf(ApertiumTranslationBackend& backend, const std::vector<std::string>& texts,
                    Duration limit = kAmpleLimit, std::stop_token stop = {}) {
    // Turns the expected exception into text that can be compared. A batch that succeeds gives "no
    // error", which then shows up in the failed comparison; exceptions of other types pass through
    // and fail the test.
    try {
        backend.translate("en", "es", requestsOf(texts), limit, stop);
    } catch (const TranslationBackendError& e) {
        return e.what();
    }
    return "no error";
}

// Modes of programs that cannot be kept running: the backend runs the
// `apertium` program once per batch.
class ApertiumTranslationBackendTest : public ::testing::Test {
protected:
    // `tr` is not among the programs that can be kept running, so this mode leads to a run per
    // batch. The members are initialised before this body, and `modes` is declared after `dir`
    // because it is built from it.
    ApertiumTranslationBackendTest() { writeFile(modes / "eng-spa.mode", "tr a-z A-Z\n"); }
    TempDir dir;
    fs::path modes = dir / "modes";
};

TEST_F(ApertiumTranslationBackendTest, PairIsInstalledWithTheProgramAndItsModeFile) {
    testing::FakeProcessRunner processes;
    ApertiumTranslationBackend backend(processes, modes);
    // The file is empty on purpose: availability asks for the mode file to exist, not for what it
    // holds. The name also shows that the codes of a request, sl and hr, differ from those in the
    // file name.
    writeFile(modes / "slv-hbs_HR.mode", "");
    // A known direction without the program is still `supported`, which means it could be
    // installed. `unsupported` is left for directions that have no way at all, such as English to
    // German below.
    EXPECT_EQ(backend.availability("en", "es"), TranslationAvailability::supported);  // no program
    processes.install("apertium");
    struct Case {
        std::string source, target;
        TranslationAvailability expected;
    };
    // Directions count one by one: Romanian to Spanish is known while Spanish to Romanian is not,
    // and the installed English to Spanish says nothing about the way back.
    const std::vector<Case> cases{
        {"en", "es", TranslationAvailability::installed},   {"sl", "hr", TranslationAvailability::installed},
        {"es", "en", TranslationAvailability::supported},   {"fr", "es", TranslationAvailability::supported},
        {"ro", "es", TranslationAvailability::supported},   {"es", "ro", TranslationAvailability::unsupported},
        {"en", "fr", TranslationAvailability::supported},  // through Spanish, neither leg installed
        {"fr", "en", TranslationAvailability::supported},   {"en", "de", TranslationAvailability::unsupported},
        {"ja", "fr", TranslationAvailability::unsupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backend.availability(c.source, c.target), c.expected) << c.source << "-" << c.target;
}

TEST_F(ApertiumTranslationBackendTest, BatchIsOneRunWithTheTextsOneALineAndLineIAnswersTextI) {
    // Upper-cases the input into the output file, with a space at both ends.
    StandInApertium processes(dir, R"(sed 's/.*/ \U&\E /' "$5" > "$6")");
    ApertiumTranslationBackend backend(processes, modes);
    // Each text must fill exactly one line, since answers are matched by line number; the line
    // break in the second text therefore becomes a space. The shell characters in the first text
    // must arrive as plain text, and the spaces the script adds at both ends must be trimmed.
    const auto responses =
        backend.translate("en", "es", requestsOf({"one; $(id) `x`", "two\nlines", "three"}), kAmpleLimit, {});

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
    // The script sees the same positions: argument 5 is the file it reads as "$5", and argument 6
    // the file it writes as "$6".
    const fs::path input = runs[0][5], output = runs[0][6];
    EXPECT_EQ(input.parent_path(), output.parent_path());
    EXPECT_FALSE(fs::exists(input.parent_path()));  // removed with the batch's files
}

TEST_F(ApertiumTranslationBackendTest, BatchFailsWhenTheProgramFailsOrAnswersAnotherNumberOfLines) {
    struct Case {
        std::string script;
        std::string error;
        Duration limit = kAmpleLimit;
    };
    // The batch holds two texts, so `head` leaves one line and the doubled `cat` makes four;
    // neither can be matched to the texts. A failed run quotes only the first line the program
    // printed, so "more" is absent. With `exec`, sleep takes the place of the shell and is itself
    // the process that has to be ended at the limit.
    const std::vector<Case> cases{
        {R"(head -n 1 "$5" > "$6")", "Apertium eng-spa answered 1 lines for 2 texts"},
        {R"(cat "$5" "$5" > "$6")", "Apertium eng-spa answered 4 lines for 2 texts"},
        {"echo 'Error: no mode'; echo more; exit 1", "Apertium eng-spa failed (exit code 1): Error: no mode"},
        {"exit 0", "Apertium eng-spa wrote no output"},
        // Never answers: only the limit ends the batch.
        {"exec sleep 3600", "Apertium eng-spa did not answer in time", seconds(0.3)},
    };
    for (const auto& c : cases) {
        // A folder for each case, as the script has a fixed name within its folder.
        TempDir scriptDir;
        StandInApertium processes(scriptDir, c.script);
        ApertiumTranslationBackend backend(processes, modes);
        EXPECT_EQ(errorOf(backend, {"one", "two"}, c.limit), c.error) << c.script;
    }
}

TEST_F(ApertiumTranslationBackendTest, BatchThatCannotRunStartsNothing) {
    StandInApertium processes(dir, R"(cp "$5" "$6")");
    ApertiumTranslationBackend backend(processes, modes);
    std::stop_source stop;
    // Stopped before the call, so the batch has to notice the request before it starts a program.
    stop.request_stop();
    EXPECT_EQ(errorOf(backend, {"one"}, kAmpleLimit, stop.get_token()), "Apertium eng-spa: batch cancelled");
    try {
        backend.translate("en", "fr", requestsOf({"one"}), kAmpleLimit, {});
        ADD_FAILURE() << "no error";
    } catch (const TranslationBackendError& e) {
        EXPECT_STREQ(e.what(), "Apertium cannot translate from en to fr on this machine");  // es-fr missing
    }
    // Covers both failures above: neither the cancelled batch nor the one without a complete route
    // reached the program.
    EXPECT_TRUE(processes.runs().empty());
}

// ---- Directions kept running between batches ----

TEST(ApertiumPipelineMode, ModeFileBecomesNullFlushStagesWithoutShellSyntax) {
    // Each stage gets `-z`, which makes it flush at a NUL, placed right after the program name and
    // not repeated where the mode already has it. `$1` becomes `-n` and `$2` disappears. Quotes
    // are taken off but hold an argument together, so '/a b/eng-spa.prob' stays one argument.
    const auto stages = ApertiumPipeline::parseMode(
        "lt-proc '/usr/share/apertium/x/eng-spa.automorf.bin' | apertium-tagger -g $2 '/a b/eng-spa.prob' | "
        "lt-proc $1 \"/x/eng-spa.autogen.bin\" | lt-proc -z -p /x/p.bin\n");
    ASSERT_TRUE(stages);
    const std::vector<ApertiumPipeline::Stage> expected{
        {"lt-proc", "-z", "/usr/share/apertium/x/eng-spa.automorf.bin"},
        {"apertium-tagger", "-z", "-g", "/a b/eng-spa.prob"},
        {"lt-proc", "-z", "-n", "/x/eng-spa.autogen.bin"},
        {"lt-proc", "-z", "-p", "/x/p.bin"},
    };
    EXPECT_EQ(*stages, expected);
    EXPECT_TRUE(ApertiumPipeline::canKeepRunning(*stages));

    // The stages are started without a shell, so a mode that needs one must be refused instead of
    // half understood: command lists, redirection, substitution and variables. An unclosed quote,
    // an empty stage (before a leading `|` or between the two of `||`) and an empty text are
    // refused as well.
    for (const std::string text : {"lt-proc x; rm -rf y", "lt-proc x > out", "lt-proc $(id)", "lt-proc 'x",
                                   "lt-proc x || cat", "| lt-proc", "lt-proc `id`", "lt-proc \"$HOME\"", ""})
        EXPECT_FALSE(ApertiumPipeline::parseMode(text)) << text;
    // Parsing and keeping alive are separate questions: this mode parses, but a single stage that
    // holds back its output would stall the whole chain.
    const auto other = ApertiumPipeline::parseMode("lt-proc a | vislcg3 -g b | lt-proc c");
    ASSERT_TRUE(other);
    EXPECT_FALSE(ApertiumPipeline::canKeepRunning(*other));  // vislcg3 does not flush on a NUL
}

TEST(ApertiumPipelineMode, ReservedCharactersAreEscapedAndLineBreaksBecomeSpaces) {
    const std::string text = "a [b] ^c$ /d\\ @e <f> {g} ~h *i #j";
    EXPECT_EQ(ApertiumPipeline::escaped(text), "a \\[b\\] \\^c\\$ \\/d\\\\ \\@e \\<f\\> \\{g\\} \\~h *i #j");
    // The way back must restore the text exactly, or users would see backslashes in their
    // translations.
    EXPECT_EQ(ApertiumPipeline::unescaped(ApertiumPipeline::escaped(text)), text);
    // The length is given because the text holds a NUL, where a plain literal would end. It counts
    // 3+1+3+2+5+1+4 = 19 characters. The NUL must become a space, as it would otherwise end the
    // block early; `\r\n` becomes two spaces, since each character is replaced on its own.
    EXPECT_EQ(ApertiumPipeline::escaped(std::string("one\ntwo\r\nthree\0four", 19)), "one two  three four");
}

// Stand-in stages: bash scripts named like Apertium's programs, answering
// each NUL-ended block.
class KeptRunningTest : public ::testing::Test {
protected:
    // A stage that answers each block with `expression` (of the block in $x).
    std::string stage(const std::string& name, const std::string& expression) {
        // `read -d ''` reads up to a NUL, while `IFS=` and `-r` keep spaces and backslashes as
        // they came. The loop ends when the input is closed. The expression stands inside double
        // quotes, so bash expands `${x...}` in it.
        return program(name, "while IFS= read -r -d '' x; do printf '%s\\0' \"" + expression + "\"; done\n");
    }
    // A program called `name` that runs the bash `script`, quoted for a mode file.
    std::string program(const std::string& name, const std::string& script) {
        // The file name must stay that of a known program, or the mode would not be kept running.
        // A numbered folder for each program lets several stages share the name `lt-proc` without
        // overwriting one another.
        const auto path = dir / "bin" / std::to_string(stages_++) / name;
        writeFile(path, "#!/bin/bash\n" + script);
        fs::permissions(path, fs::perms::owner_all);
        return "'" + path.string() + "'";
    }
    void mode(const std::string& name, const std::string& pipeline) { writeFile(modes / (name + ".mode"), pipeline); }
    TempDir dir;
    fs::path modes = dir / "modes";

private:
    int stages_ = 0;
};

TEST_F(KeptRunningTest, ProgramsStartOnceAndAnswerBatchAfterBatchInOrder) {
    // Upper-cases in the first stage, brackets in the second; the pid file
    // counts the starts.
    const auto counter = dir / "starts";
    // The line is appended once per start, outside the loop, so the file counts processes and not
    // blocks. `${x^^}` is the block in upper case.
    const auto first = program("lt-proc", "echo started >> '" + counter.string() +
                                              "'\nwhile IFS= read -r -d '' x; do printf '%s\\0' \"${x^^}\"; done\n");
    // `${x%$'\n'}` takes off a line break at the end of the block, if there is one, so that the
    // closing bracket directly follows the text.
    mode("eng-spa", first + " '/x/a.bin' | " + stage("apertium-tagger", "<${x%$'\\n'}>") + " -g $2");
    // A batch that did fall back to a run would fail with exit code 3 instead of passing
    // unnoticed.
    StandInApertium processes(dir, "exit 3");  // the per-batch run is never used
    ApertiumTranslationBackend backend(processes, modes);
    for (int round = 0; round < 3; ++round) {
        const auto responses =
            backend.translate("en", "es", requestsOf({"one [a]", "two\nlines", "three"}), kAmpleLimit, {});
        ASSERT_EQ(responses.size(), 3u);
        EXPECT_EQ(responses[0].targetText, "<ONE [A]>");  // escaped on the way in, unescaped on the way out
        EXPECT_EQ(responses[1].targetText, "<TWO LINES>");
        EXPECT_EQ(responses[2].targetText, "<THREE>");
        EXPECT_EQ(responses[2].clientIdentifier, "id-2");
    }
    // One start for three batches of three texts: the processes outlive the batch that started
    // them.
    EXPECT_EQ(readFile(counter).value_or(""), "started\n");
    EXPECT_TRUE(processes.runs().empty());
}

TEST_F(KeptRunningTest, PairWithoutDirectionGoesThroughThePivotWhenBothLegsAreInstalled) {
    mode("eng-spa", stage("lt-proc", "es(${x%$'\\n'})"));
    testing::FakeProcessRunner fake;
    fake.install("apertium");
    {
        // A fresh backend is made after each change to the modes folder, in this test three in
        // all, so nothing here rests on an existing one noticing new files. This one only answers
        // questions about routes and translates nothing.
        ApertiumTranslationBackend backend(fake, modes);
        EXPECT_EQ(backend.availability("en", "fr"), TranslationAvailability::supported);  // es-fr missing
        // route() gives only legs that can be used now, so it is empty while es-fr is missing.
        // pivotLegs() and pivotFor() also answer for a way that is not installed, and name the
        // packages it would take.
        EXPECT_TRUE(backend.route("en", "fr").empty());
        // Neither way installed: the legs of the table's first pivot.
        const auto legs = backend.pivotLegs("en", "fr");
        ASSERT_EQ(legs.size(), 2u);
        EXPECT_EQ(legs[0].package, "apertium-eng-cat");
        EXPECT_EQ(legs[1].package, "apertium-fra-cat");
        EXPECT_EQ(backend.pivotFor("en", "fr"),
                  (TranslationPivot{.languageCode = "ca", .legPackages = {"apertium-eng-cat", "apertium-fra-cat"}}));
    }
    mode("es-fr", stage("lt-proc", "fr(${x%$'\\n'})"));
    StandInApertium processes(dir, "exit 3");
    ApertiumTranslationBackend backend(processes, modes);
    EXPECT_EQ(backend.availability("en", "fr"), TranslationAvailability::installed);
    const auto legs = backend.route("en", "fr");
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(legs[0].mode, "eng-spa");
    EXPECT_EQ(legs[1].mode, "es-fr");
    EXPECT_EQ(backend.pivotLegs("en", "fr").front().mode, "eng-spa");  // the installed way
    EXPECT_TRUE(backend.pivotLegs("en", "es").empty());                // a direction of its own
    EXPECT_TRUE(backend.pivotLegs("en", "de").empty());
    // pivotFor() looks at what is installed and prefers a complete way, here Spanish. The static
    // pivot() below knows only the table and still says Catalan.
    EXPECT_EQ(backend.pivotFor("en", "fr")->languageCode, "es") << "the installed way";
    EXPECT_EQ(backend.pivotFor("en", "es"), std::nullopt);
    EXPECT_EQ(backend.pivotFor("en", "de"), std::nullopt);
    EXPECT_EQ(ApertiumTranslationBackend::pivot("en", "fr"), "ca") << "the first pivot of the table";
    EXPECT_EQ(ApertiumTranslationBackend::pivot("fr", "en"), "ca");
    EXPECT_EQ(ApertiumTranslationBackend::pivot("en", "es"), std::nullopt);  // a direction of its own
    EXPECT_EQ(ApertiumTranslationBackend::pivot("en", "de"), std::nullopt);

    const auto responses = backend.translate("en", "fr", requestsOf({"cat", "dog"}), kAmpleLimit, {});
    ASSERT_EQ(responses.size(), 2u);
    // The nesting shows the order of the legs: "cat" becomes "es(cat)" in the first and
    // "fr(es(cat))" in the second.
    EXPECT_EQ(responses[0].targetText, "fr(es(cat))");
    EXPECT_EQ(responses[1].targetText, "fr(es(dog))");
    // The direct direction is taken when there is one.
    EXPECT_EQ(backend.translate("en", "es", requestsOf({"cat"}), kAmpleLimit, {})[0].targetText, "es(cat)");

    // With the Catalan legs installed as well, the way goes through Catalan.
    mode("eng-cat", stage("lt-proc", "ca(${x%$'\\n'})"));
    mode("cat-fra", stage("lt-proc", "fr(${x%$'\\n'})"));
    // Both ways are complete now, so the order of the table decides, and Catalan comes before
    // Spanish.
    ApertiumTranslationBackend both(processes, modes);
    const auto catalan = both.route("en", "fr");
    ASSERT_EQ(catalan.size(), 2u);
    EXPECT_EQ(catalan[0].mode, "eng-cat");
    EXPECT_EQ(catalan[1].mode, "cat-fra");
    EXPECT_EQ(both.pivotLegs("en", "fr").front().mode, "eng-cat");
    EXPECT_EQ(both.translate("en", "fr", requestsOf({"cat"}), kAmpleLimit, {})[0].targetText, "fr(ca(cat))");
}

TEST_F(KeptRunningTest, ALongTextIsWrittenWhileItsAnswerIsRead) {
    // A stage that echoes as it reads: the answer fills the output long
    // before the text is all in.
    mode("eng-spa", program("lt-proc", "exec cat\n"));
    StandInApertium processes(dir, "exit 3");
    ApertiumTranslationBackend backend(processes, modes);
    // 4 MiB is far more than a pipe holds. If the whole text were written before the first read,
    // `cat` would block on its full output and stop reading, and both sides would wait for each
    // other for good.
    const std::string text(4 * 1024 * 1024, 'a');
    const auto responses = backend.translate("en", "es", requestsOf({text, "next"}), kAmpleLimit, {});
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].targetText, text);
    // The short text after the long one shows that the reader finds the end of the first block and
    // does not mix the two answers.
    EXPECT_EQ(responses[1].targetText, "next");
    EXPECT_TRUE(processes.runs().empty());
}

TEST_F(KeptRunningTest, StageThatEndsIsReplacedByOneRunForTheBatchAndStartedAgainNextTime) {
    const auto counter = dir / "starts";
    // Answers one block, then ends.
    mode("eng-spa", program("lt-proc", "echo started >> '" + counter.string() +
                                           "'\nIFS= read -r -d '' x; printf '%s\\0' \"kept ${x%$'\\n'}\"\n"));
    StandInApertium processes(dir, R"(sed 's/.*/run &/' "$5" > "$6")");
    ApertiumTranslationBackend backend(processes, modes);
    // The stage answers "one" and ends, so "two" gets no answer. The whole batch is then done
    // again by one run: the first result is "run one" and not "kept one", and no batch mixes the
    // two sources.
    const auto responses = backend.translate("en", "es", requestsOf({"one", "two"}), kAmpleLimit, {});
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].targetText, "run one");
    EXPECT_EQ(responses[1].targetText, "run two");
    EXPECT_EQ(processes.runs().size(), 1u);
    // The failure does not bar the direction from being kept: a new process is started for this
    // batch, and one block is all it has to answer.
    EXPECT_EQ(backend.translate("en", "es", requestsOf({"three"}), kAmpleLimit, {})[0].targetText, "kept three");
    EXPECT_EQ(readFile(counter).value_or(""), "started\nstarted\n");
}

TEST_F(KeptRunningTest, StageThatDoesNotAnswerFailsTheBatchAtItsTimeLimit) {
    // Never answers: a batch that waited for it would never end.
    mode("eng-spa", program("lt-proc", "exec sleep 3600\n"));
    StandInApertium processes(dir, "exit 3");
    ApertiumTranslationBackend backend(processes, modes);
    // Unlike a stage that ends, a silent one uses up the time of the batch, so the error comes
    // straight from the limit and no run follows.
    EXPECT_EQ(errorOf(backend, {"one"}, seconds(0.3)), "Apertium eng-spa did not answer in time");
    EXPECT_TRUE(processes.runs().empty());  // no time left for a run
}

TEST_F(KeptRunningTest, AStageStillLoadingIsKeptAndTheLateAnswerDropped) {
    // Loads for a while before it reads (a large dictionary), then answers.
    const auto counter = dir / "starts";
    mode("eng-spa", program("lt-proc", "echo started >> '" + counter.string() +
                                           "'\nsleep 0.8\nwhile IFS= read -r -d '' x; do printf '%s\\0' "
                                           "\"es(${x%$'\\n'})\"; done\n"));
    StandInApertium processes(dir, "exit 3");
    ApertiumTranslationBackend backend(processes, modes);
    // The stage needs 0.8 seconds before it reads and the batch allows 0.2. The batch fails, but
    // its text is already on the way and will still be answered.
    EXPECT_EQ(errorOf(backend, {"one"}, seconds(0.2)), "Apertium eng-spa did not answer in time");
    // The stage now puts out es(one), es(two), es(three). The first belongs to the failed batch
    // and must be skipped; if it were not, each answer would move by one and index 1 would hold
    // es(two).
    EXPECT_EQ(backend.translate("en", "es", requestsOf({"two", "three"}), kAmpleLimit, {})[1].targetText, "es(three)");
    EXPECT_EQ(backend.translate("en", "es", requestsOf({"four"}), kAmpleLimit, {})[0].targetText, "es(four)");
    // Ending the slow stage at the limit would make the next batch load from the beginning, and a
    // direction that loads longer than its limit would never get ready.
    EXPECT_EQ(readFile(counter).value_or(""), "started\n") << "started once";
    EXPECT_TRUE(processes.runs().empty());
}

TEST_F(KeptRunningTest, MissingProgramIsTheRunsBusiness) {
    mode("eng-spa", "lt-proc-that-is-not-there x");  // not a known program: never kept running
    // The other way to end up with a run: `lt-proc` is a known program, but the path leads
    // nowhere, so the stage cannot be started.
    mode("spa-eng", "'" + (dir / "absent" / "lt-proc").string() + "' x");
    StandInApertium processes(dir, R"(sed 's/.*/run &/' "$5" > "$6")");
    ApertiumTranslationBackend backend(processes, modes);
    EXPECT_EQ(backend.translate("en", "es", requestsOf({"a"}), kAmpleLimit, {})[0].targetText, "run a");
    EXPECT_EQ(backend.translate("es", "en", requestsOf({"b"}), kAmpleLimit, {})[0].targetText, "run b");
}

// ---- On the machine's own Apertium (apertium-eng-spa, from scripts/setup) ----

bool engSpaInstalled() {
    PosixProcessRunner processes;
    // Without a folder the backend uses its default modes folder, the one of the machine.
    ApertiumTranslationBackend backend(processes);
    return backend.availability("en", "es") == TranslationAvailability::installed;
}

TEST(ApertiumTranslationBackendOnApertium, BatchOfThreeLinesKeepsItsOrder) {
    ASSERT_TRUE(engSpaInstalled()) << "apertium-eng-spa is missing: run scripts/setup";
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    const auto responses =
        backend.translate("en", "es", requestsOf({"Thank you", "The black cat sleeps.", "Hello"}), kAmpleLimit, {});
    ASSERT_EQ(responses.size(), 3u);
    // Only one telling word of each answer is looked for, as the full wording depends on the
    // installed dictionaries. The words differ from line to line, so a changed order would be
    // noticed.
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
    // Asked only where French to Spanish is absent, because a machine that has the package would
    // rightly report it as installed.
    if (!fs::exists(fs::path(ApertiumTranslationBackend::kDefaultModesFolder) / "fr-es.mode")) {
        EXPECT_EQ(service.checkStatus({Language::french, Language::spanish}), AppleTranslationStatus::downloadable);
    }
    // There is no direct English to French, so this holds only when both legs of one pivot are
    // installed.
    EXPECT_EQ(service.checkStatus({Language::english, Language::french}), AppleTranslationStatus::installed);
    EXPECT_EQ(service.checkStatus({Language::english, Language::german}), AppleTranslationStatus::unsupported);
}

// The machine's programs, with the runs of a whole program recorded.
class RecordingProcessRunner final : public ProcessRunner {
public:
    std::optional<fs::path> findExecutable(const std::string& name) const override {
        return real_.findExecutable(name);
    }
    ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override {
        // Counts runs of a whole program only. Kept stages are not started through run(), so a
        // count of zero means that no batch fell back. The counter is atomic, so it can be raised
        // and read from different threads.
        ++runs_;
        return real_.run(argv, timeLimit);
    }
    bool launch(const std::vector<std::string>& argv) override { return real_.launch(argv); }
    int runs() const { return runs_; }

private:
    PosixProcessRunner real_;
    std::atomic<int> runs_{0};
};

// The processes this test process has started and not yet waited for (the
// kept-running stages are its children).
std::set<int> childProcesses() {
    std::set<int> children;
    const int self = static_cast<int>(::getpid());
    std::error_code ec;
    // A folder that cannot be opened or read further ends the loop through `ec` instead of
    // throwing. Processes are the entries of /proc whose names consist of digits.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        // A process may end between the listing and this read. The text is then empty, no
        // parenthesis is found, and the entry is skipped.
        const std::string stat = readFile(it->path() / "stat").value_or("");
        // "pid (name) state ppid …": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent && parent == self) children.insert(std::stoi(name));
    }
    return children;
}

// A folder with the machine's mode files of `modes` only, to take one way.
void copyModes(const fs::path& folder, std::initializer_list<const char*> modes) {
    for (const char* mode : modes) {
        const auto text = readFile(fs::path("/usr/share/apertium/modes") / (std::string(mode) + ".mode"));
        // A mode the machine lacks is left out without an error; the test's own availability check
        // then reports the missing package.
        if (text) writeFile(folder / (std::string(mode) + ".mode"), *text);
    }
}

TEST(ApertiumTranslationBackendOnApertium, EnglishToFrenchThroughSpanishKeepsRunning) {
    RecordingProcessRunner processes;
    TempDir modes;
    // Without the Catalan modes in the folder only the way through Spanish is complete, whatever
    // else the machine has installed.
    copyModes(modes.path(), {"eng-spa", "es-fr"});
    ApertiumTranslationBackend backend(processes, modes.path());
    ASSERT_EQ(backend.availability("en", "fr"), TranslationAvailability::installed)
        << "apertium-eng-spa or apertium-fr-es is missing: run scripts/setup";
    const auto first = backend.translate("en", "fr", requestsOf({"The black cat sleeps.", "I want to learn English."}),
                                         kAmpleLimit, {});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].targetText.find("chat"), std::string::npos) << first[0].targetText;
    EXPECT_NE(first[1].targetText.find("apprendre"), std::string::npos) << first[1].targetText;
    // Kept running: the second batch goes through the programs the first one
    // started, and starts none.
    const std::set<int> stages = childProcesses();
    // Counts the processes of both legs together. The exact number depends on the installed modes,
    // so only a lower bound is checked.
    EXPECT_GE(stages.size(), 4u) << "both legs' programs";
    const auto second = backend.translate("en", "fr", requestsOf({"The house is red."}), kAmpleLimit, {});
    EXPECT_NE(second.at(0).targetText.find("maison"), std::string::npos) << second[0].targetText;
    // The process ids are compared, not their number, so a stage that had ended and been replaced
    // would show up as well.
    EXPECT_EQ(childProcesses(), stages);
    EXPECT_EQ(processes.runs(), 0);
}

TEST(ApertiumTranslationBackendOnApertium, EnglishToFrenchGoesThroughCatalanWhenItsLegsAreInstalled) {
    RecordingProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    // On the machine's full modes folder the first pivot of the table wins, even if the Spanish
    // legs are there too.
    const auto legs = backend.route("en", "fr");
    ASSERT_EQ(legs.size(), 2u) << "apertium-eng-cat or apertium-fra-cat is missing: run scripts/setup";
    EXPECT_EQ(legs[0].mode, "eng-cat");
    EXPECT_EQ(legs[1].mode, "cat-fra");
    // Catalan to French loads its dictionaries for seconds: the first batch
    // is given time for it.
    const auto first =
        backend.translate("en", "fr", requestsOf({"Send me the files.", "I have nothing."}), kAmpleLimit, {});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].targetText.find("fichiers"), std::string::npos) << first[0].targetText;
    EXPECT_NE(first[1].targetText.find("rien"), std::string::npos) << first[1].targetText;
    const std::set<int> stages = childProcesses();
    EXPECT_GE(stages.size(), 4u) << "both legs' programs";
    const auto second = backend.translate("en", "fr", requestsOf({"The house is red."}), kAmpleLimit, {});
    EXPECT_NE(second.at(0).targetText.find("maison"), std::string::npos) << second[0].targetText;
    EXPECT_EQ(childProcesses(), stages) << "kept running";
    // Completes the check of the process ids: the second batch started no stage, and neither batch
    // was handed to a run of the whole program.
    EXPECT_EQ(processes.runs(), 0);
}

TEST(ApertiumTranslationBackendOnApertium, TranslationEngineTranslatesALiveLine) {
    ASSERT_TRUE(engSpaInstalled()) << "apertium-eng-spa is missing: run scripts/setup";
    PosixProcessRunner processes;
    ApertiumTranslationBackend backend(processes);
    // The direction's programs started first, with all the time they need (a
    // loaded machine can take seconds over it), as the first line of a
    // session leaves them: the live line then goes through them within the
    // engine's own limit.
    ASSERT_EQ(backend.translate("en", "es", requestsOf({"Hello"}), kAmpleLimit, {}).size(), 1u);
    testing::ManualMainQueue queue;
    testing::ManualTranslationWorker worker;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    AppleTranslationService service(backend, worker, queue, defaults);
    // The callback gives an empty list, so the Spanish text checked below has to come through the
    // service. Service and engine are declared after the objects they are given and are therefore
    // destroyed before them.
    TranslationEngine engine(
        service,
        [](std::string, Language, Language) -> Async<std::vector<std::string>> {
            co_return std::vector<std::string>{};
        },
        queue, log);

    testsupport::RunningAsync<std::string> line(
        engine.translateLive("I want to learn English.", Language::english, Language::spanish));
    // The test drives each step by hand, and the order matters: the queue first lets the engine
    // hand its batch to the worker, the worker then translates, and the second pass over the queue
    // brings the answer back to the waiting line.
    queue.runPending();
    ASSERT_EQ(worker.runAll(), 1u);  // the batch, on this thread
    queue.runPending();
    ASSERT_TRUE(line.isFinished());
    const auto spanish = line.result();
    EXPECT_NE(spanish.find("aprender"), std::string::npos) << spanish;
    // Nothing was logged on the way, so the line did not arrive after a reported failure.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tessarine
