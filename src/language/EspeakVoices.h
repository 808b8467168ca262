#pragma once
// The voices espeak-ng has, by the language column of `espeak-ng --voices`
// (its own voices; mbrola voices are listed only with --voices=mb). The list
// is asked once, on a thread of its own (the program may take up to 5 s),
// and kept; every answer comes on the main queue. An empty list when
// espeak-ng cannot be run.
//
// request() from the main thread only. Destruction waits for a listing under
// way; answers still queued then find nobody.

#include "platform/AliveToken.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class MainQueue;
class ProcessRunner;
class SerialQueue;

class EspeakVoices {
public:
    using Answer = std::function<void(const std::vector<std::string>& voices)>;

    EspeakVoices(ProcessRunner& processes, MainQueue& mainQueue);
    ~EspeakVoices();
    EspeakVoices(const EspeakVoices&) = delete;
    EspeakVoices& operator=(const EspeakVoices&) = delete;

    // At once when the list is known, else once it is.
    void request(Answer answer);

    // The language column of the program's output, after its header line.
    static std::vector<std::string> parse(const std::string& output);

private:
    ProcessRunner& processes_;
    MainQueue& mainQueue_;
    std::optional<std::vector<std::string>> voices_;
    std::vector<Answer> waiting_;
    AliveToken alive_;
    std::unique_ptr<SerialQueue> worker_;  // last: joined before the rest goes
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
