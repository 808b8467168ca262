/*
 * Lets a test decide when a setup operation ends: an install or a configuration only queues its
 * completion, and the matching finish call later runs it. Each publish raises a counter, so
 * observers learn that something changed and read the values back through the getters.
 */
#include "audio/testing/FakeAudioSetupBackend.h"

namespace tessarine::testing {

void FakeAudioSetupBackend::publish() { changes_.set(changes_.get() + 1); }

void FakeAudioSetupBackend::publishStatus(DriverStatus status) {
    status_ = status;
    publish();
}

void FakeAudioSetupBackend::publishCurrentOutputDevice(std::string name) {
    currentOutputDevice_ = std::move(name);
    publish();
}

Subscription FakeAudioSetupBackend::observeChanges(std::function<void()> handler) {
    return changes_.subscribe([handler = std::move(handler)](const int&) { handler(); });
}

void FakeAudioSetupBackend::refreshStatus(Completion done) {
    ++refreshCount;
    if (statusOnRefresh) status_ = *statusOnRefresh;
    // Published even when the status stays the same, so observers hear of every refresh.
    publish();
    if (done) done();
}

void FakeAudioSetupBackend::reinstallDriver(InstallationCompletion done) {
    ++reinstallCount;
    reinstalls_.push_back(std::move(done));
}

void FakeAudioSetupBackend::autoConfigure(DriverCompletion done) {
    ++autoConfigureCount;
    autoConfigures_.push_back(std::move(done));
}

bool FakeAudioSetupBackend::isRoutingDevicePresent() {
    // Shared with isRoutedAsDefaultOutput(): one call of each makes 2. The AtLastRefresh getters
    // leave it alone.
    ++routingReads;
    return routingDevicePresent;
}

bool FakeAudioSetupBackend::isRoutedAsDefaultOutput() {
    ++routingReads;
    return routedAsDefaultOutput;
}

namespace {

template <typename Completion, typename Error>
void finish(std::vector<Completion>& pending, const std::optional<Error>& error) {
    if (pending.empty()) return;
    // Taken out of the queue before it runs, so a completion that starts another operation appends
    // to a settled vector.
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    if (done) done(error);
}

}  // namespace

void FakeAudioSetupBackend::finishReinstall(std::optional<DriverInstallationError> error,
                                            std::optional<DriverStatus> status) {
    // With nothing pending, the status is still published and finish() does nothing.
    if (status) publishStatus(*status);
    finish(reinstalls_, error);
}

void FakeAudioSetupBackend::finishAutoConfigure(std::optional<DriverError> error, std::optional<DriverStatus> status) {
    if (status) publishStatus(*status);
    finish(autoConfigures_, error);
}

}  // namespace tessarine::testing
