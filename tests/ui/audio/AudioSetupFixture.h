#pragma once
// The audio setup window's content over a scripted audio manager, for the
// widget tests and the screenshots.

#include "audio/testing/FakeAudioSetupBackend.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/ManualMainQueue.h"
#include "ui/audio/TessarineAudioSetupView.h"

#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessarine::uitest {

class AudioSetupFixture : public ::testing::Test {
protected:
    testing::ManualMainQueue queue;
    testing::FakeAudioSetupBackend manager;
    MemoryUserDefaults defaults;
    testing::FakeSystemInformation system;
    int continues = 0;
    std::unique_ptr<ui::TessarineAudioSetupView> view;

    // Opens the content with the manager at `status`; the first refresh and
    // what it starts have run when this returns.
    ui::TessarineAudioSetupView& open(DriverStatus status) {
        manager.statusOnRefresh = status;
        view = std::make_unique<ui::TessarineAudioSetupView>(
            TessarineAudioSetupViewModel::Services{manager, queue, defaults, system,
                                                   [] { return SystemCapabilities::GPUTier::integratedGPU; }},
            [this] { ++continues; });
        view->show();
        settle();
        return *view;
    }
    // Runs the main queue's due work and Qt's waiting events.
    void settle() {
        queue.runPending();
        processEvents();
        queue.runPending();
        processEvents();
    }
    template <typename View>
    View* screen() const {
        return dynamic_cast<View*>(view->screenView());
    }

    // Children of a type without a meta-object of its own (findChildren
    // cannot tell those apart).
    template <typename View>
    static QList<View*> childrenOfType(const QWidget* parent) {
        QList<View*> found;
        for (QWidget* child : parent->findChildren<QWidget*>()) {
            if (auto* view = dynamic_cast<View*>(child)) found.push_back(view);
        }
        return found;
    }

    void TearDown() override {
        view.reset();
        settle();
    }
};

}  // namespace tessarine::uitest
