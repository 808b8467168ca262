/*
 * Runs the listing on a worker thread while callers wait in waiting_; the parsed list comes back
 * through the main queue, and later callers are answered from voices_.
 */
#include "language/EspeakVoices.h"

#include "platform/SerialQueue.h"
#include "platform/MainQueue.h"
#include "platform/ProcessRunner.h"

#include <sstream>
#include <utility>

namespace tessarine {

EspeakVoices::EspeakVoices(ProcessRunner& processes, MainQueue& mainQueue)
    : processes_(processes), mainQueue_(mainQueue) {}

EspeakVoices::~EspeakVoices() { worker_.reset(); }

void EspeakVoices::request(Answer answer) {
    mainThread_.check();
    if (voices_) {
        answer(*voices_);
        return;
    }
    waiting_.push_back(std::move(answer));
    // An existing worker means the listing has begun. It is not started again even after a
    // failure, whose empty list is kept as the answer.
    if (worker_) return;
    worker_ = std::make_unique<SerialQueue>("espeak voices");
    WeakAlive alive = alive_.weak();
    worker_->post([this, alive] {
        const ProcessResult result = processes_.run({"espeak-ng", "--voices"}, seconds(5));
        std::vector<std::string> voices = result.succeeded() ? parse(result.output) : std::vector<std::string>{};
        mainQueue_.post([this, alive, voices = std::move(voices)]() mutable {
            if (alive.expired()) return;
            voices_ = std::move(voices);
            // The waiting callbacks are taken out first, so one that calls request() again cannot
            // disturb the loop.
            for (const Answer& answer : std::exchange(waiting_, {})) answer(*voices_);
        });
    });
}

std::vector<std::string> EspeakVoices::parse(const std::string& output) {
    std::vector<std::string> voices;
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string priority, language;
        // A row that begins "5 af" gives "af"; a row with fewer than two columns is skipped.
        if (columns >> priority >> language) voices.push_back(language);
    }
    return voices;
}

}  // namespace tessarine
