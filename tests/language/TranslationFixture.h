#pragma once
// The translation service and engine over a fake backend, a manual worker and
// the manual clock, with a scripted dictionary.

#include "language/AppleTranslationService.h"
#include "language/TranslationEngine.h"
#include "language/testing/ManualTranslationWorker.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeTranslationBackend.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/RunningAsync.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class TranslationFixture {
public:
    TranslationFixture() {
        backend.setAvailability("en", "es", TranslationAvailability::installed);
        backend.setAvailability("es", "en", TranslationAvailability::installed);
        backend.setAvailability("en", "fr", TranslationAvailability::supported);
    }

    // Glosses the scripted dictionary gives for a word as looked up.
    void setGlosses(const std::string& word, std::vector<std::string> glosses) { glosses_[word] = std::move(glosses); }

    // One pass of everything that does not need the clock: serving on the
    // main queue, the worker's batches, their answers back on the main queue.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            const auto ran = queue.runPending() + worker.runAll();
            if (ran == 0) break;
        }
    }

    testing::ManualMainQueue queue;
    testing::FakeTranslationBackend backend;
    testing::ManualTranslationWorker worker;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    std::vector<std::string> lookups;  // words looked up, in order
    AppleTranslationService service{backend, worker, queue, defaults};
    TranslationEngine engine{service, [this](std::string word, Language, Language) { return lookup(std::move(word)); },
                             queue, log};

private:
    Async<std::vector<std::string>> lookup(std::string word) {
        lookups.push_back(word);
        co_await sleepFor(queue, seconds(0));
        const auto it = glosses_.find(word);
        co_return it == glosses_.end() ? std::vector<std::string>{} : it->second;
    }

    std::map<std::string, std::vector<std::string>> glosses_;
};

}  // namespace tessarine::testsupport
