#pragma once
// What the diagnostic reads of the speech engines and the one thing it asks
// of them: whether the selected engine is ready (and why not), and the
// selection of another model. EngineManagerSpeechStatus answers from the
// shared engine manager.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "model/ASRModel.h"

#include <functional>
#include <optional>
#include <string>

namespace tessarine {

class ASREngineManager;

class SpeechEngineStatus {
public:
    virtual ~SpeechEngineStatus() = default;
    virtual ASRModel selectedEngineType() const = 0;
    virtual bool isEngineReady() const = 0;
    // Why the last selection failed; none when it did not.
    virtual std::optional<std::string> errorMessage() const = 0;
    // Selects `model`; `completion` runs on the main queue once the outcome
    // is published.
    virtual void selectEngine(ASRModel model, std::function<void()> completion) = 0;
};

class EngineManagerSpeechStatus final : public SpeechEngineStatus {
public:
    explicit EngineManagerSpeechStatus(ASREngineManager& manager) : manager_(manager) {}

    ASRModel selectedEngineType() const override;
    bool isEngineReady() const override;
    std::optional<std::string> errorMessage() const override;
    void selectEngine(ASRModel model, std::function<void()> completion) override;

private:
    ASREngineManager& manager_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
