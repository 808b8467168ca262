#pragma once
// One Apertium direction kept running between texts: the programs of its
// mode file (/usr/share/apertium/modes/<mode>.mode, a shell pipeline such as
// "lt-proc 'x.automorf.bin' | apertium-tagger -g $2 'x.prob' | …") started
// once, each in null-flush mode (-z), connected stage to stage by pipes. A
// text goes in as one line followed by a NUL and its translation comes out of
// the last stage up to the next NUL, so a line costs milliseconds instead of
// the start of a dozen programs and the loading of their dictionaries.
//
// The text is written in Apertium's stream format without a deformatter:
// its reserved characters are escaped, and the answer is unescaped. Unknown
// words are not marked (the "-n" of the mode's $1, as `apertium -u` does).
//
// Only pipelines of programs known to flush on a NUL are started (the
// lttoolbox, apertium and apertium-lex-tools programs); `canKeepRunning`
// tells. Not thread-safe: the backend serialises its calls.

#include "platform/ProcessRunner.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class ApertiumPipeline {
public:
    using Stage = std::vector<std::string>;  // argv of one program

    // The stages of a mode file's pipeline with "-z" after each program and
    // $1/$2 filled in; none when the text is not a pipeline of plain
    // commands (quotes, no redirections, no other shell syntax).
    static std::optional<std::vector<Stage>> parseMode(std::string_view modeText);
    // Whether every stage is a program that answers each NUL-ended text at once.
    static bool canKeepRunning(const std::vector<Stage>& stages);

    // The text in Apertium's stream format (reserved characters escaped,
    // line breaks and NULs made spaces) and back.
    static std::string escaped(std::string_view text);
    static std::string unescaped(std::string_view text);
    // An answer without the spaces, tabs and line breaks at its ends.
    static std::string_view trimmed(std::string_view text);

    // Starts the stages, each program found through `processes`; throws
    // TranslationBackendError when one cannot be found or started.
    ApertiumPipeline(std::string name, const std::vector<Stage>& stages, const ProcessRunner& processes);
    ~ApertiumPipeline();
    ApertiumPipeline(const ApertiumPipeline&) = delete;
    ApertiumPipeline& operator=(const ApertiumPipeline&) = delete;

    // The translation of one text on one line, trimmed of surrounding
    // spaces, runs of spaces made one. Throws
    // TranslationBackendError when a stage has ended or the answer is not
    // complete by `deadline`; the pipeline is then stopped for good, unless
    // it has not answered anything yet and the text went in whole (its
    // programs may still be loading their dictionaries): then it keeps
    // running, and that text's answer, when it comes, is dropped.
    std::string translate(std::string_view text, std::chrono::steady_clock::time_point deadline);
    bool isRunning() const { return running_; }
    // The processes' ids, first stage first (for the tests).
    const std::vector<int>& processIds() const { return pids_; }

private:
    void stop();
    // Writes `block` (none: only reads) and reads up to the next answer's NUL.
    std::string exchange(std::string_view block, std::chrono::steady_clock::time_point deadline);

    std::string name_;
    std::vector<int> pids_;
    int input_ = -1;   // the first stage's standard input
    int output_ = -1;  // the last stage's standard output
    bool running_ = false;
    std::string pending_;    // bytes read past the last answer's NUL
    bool answered_ = false;  // an answer has come
    int late_ = 0;           // answers still to come for texts whose time ran out
};

}  // namespace tessarine
