// The learner's stores whose write fails (a full disk, through the write
// faults): each one's alert, with the store's own title, comes once per run
// of failures over the window, goes when the store has written again, and
// comes again at the next failure; what the store holds in memory is kept
// and written by the first write that succeeds. With no window to show it
// over, the alert is a window of its own.

#include "app/UnsavedWriteAlert.h"

#include "learner/TranscriptionRepository.h"
#include "learner/WordTracker.h"
#include "platform/Files.h"
#include "platform/JsonFileUserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/foundation/Alert.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;

// One store as the alert sees it: a change that writes, what it holds in
// memory and what its file holds.
class StoreUnderTest {
public:
    virtual ~StoreUnderTest() = default;
    // The alert is built on this reference and follows the store's failures through it, so the
    // store has to outlive the alert. The tests keep the alert local and the store in the fixture.
    virtual UnsavedWrite& unsavedWrite() = 0;
    // The n-th change of the learner's, written as the program writes it.
    virtual void change(int n) = 0;
    // Counts entries, not writes: a change with a new number adds exactly one entry, so after
    // changes 1 to 3 this is 3 whether or not they reached the disk.
    virtual std::size_t inMemory() = 0;
    virtual std::size_t onDisk() = 0;
};

// Number of top-level entries in a JSON array or object. A file that cannot be opened counts as 0,
// which is how a store that has never managed to write looks; content that is not JSON makes the
// parse throw and fails the test.
std::size_t jsonSize(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {})).size();
}

// The store that writes on a queue of its own. It gets the address of the fixture's faults, so a
// step set to fail after construction still reaches the later writes.
class Sessions final : public StoreUnderTest {
public:
    Sessions(ManualMainQueue& queue, Log& log, const fs::path& dir, const AtomicWriteFaults& faults)
        : store_(queue, log, dir, &faults), file_(dir / TranscriptionRepository::kSessionsFileName) {}
    UnsavedWrite& unsavedWrite() override { return store_.unsavedWrite(); }
    // One session with one segment, saved explicitly. The flush must come last: without it the
    // caller could read the file, or look for the alert, before the write has ended.
    void change(int n) override {
        store_.startSession("Séance " + std::to_string(n), TranscriptionSource::liveCapture, "fr");
        store_.addSegment(TranscriptionSegment{Uuid::random(), 0, 1, "bonjour", std::nullopt, 0.9f, "fr"});
        store_.saveCurrentSession();
        store_.flush();  // the write on the writer's queue has ended
    }
    std::size_t inMemory() override { return store_.sessions().size(); }
    std::size_t onDisk() override { return jsonSize(file_); }

private:
    TranscriptionRepository store_;
    fs::path file_;
};

// The store that saves by itself once enough encounters have been recorded, so a change has to
// reach that threshold to cause a write at all.
class Encounters final : public StoreUnderTest {
public:
    Encounters(ManualMainQueue& queue, Log& log, const fs::path& dir, const AtomicWriteFaults& faults)
        : queue_(queue),
          tracker_(queue, log, dir / "word_encounters.json", &faults),
          file_(dir / "word_encounters.json") {}
    UnsavedWrite& unsavedWrite() override { return tracker_.unsavedWrite(); }
    void change(int n) override {
        // Enough encounters for the tracker's own save.
        for (int i = 0; i < WordTracker::kAutoSaveThreshold; ++i)
            tracker_.recordEncounter("mot" + std::to_string(n), Language::french);
        // Runs what has been posted to the main queue, so the counts and the file are read after
        // that work and not before it.
        queue_.runPending();
    }
    std::size_t inMemory() override { return tracker_.encounteredWords().size(); }
    std::size_t onDisk() override { return jsonSize(file_); }

private:
    ManualMainQueue& queue_;
    WordTracker tracker_;
    fs::path file_;
};

// The store that is given no queue: setting a value is the whole change.
class Settings final : public StoreUnderTest {
public:
    Settings(ManualMainQueue&, Log& log, const fs::path& dir, const AtomicWriteFaults& faults)
        : log_(log), file_(dir / "settings.json"), settings_(file_, log, &faults) {}
    // The settings hand out something to dereference where the other two stores give a reference.
    // It is not checked here, so it must not be null for settings built on a file.
    UnsavedWrite& unsavedWrite() override { return *settings_.unsavedWrite(); }
    void change(int n) override { settings_.setString("setting" + std::to_string(n), "valeur"); }
    std::size_t inMemory() override { return count(settings_); }
    // Opens the file afresh in a second instance, without the faults, so the count comes from what
    // was written and not from the values the first instance still holds.
    std::size_t onDisk() override {
        JsonFileUserDefaults reread(file_, log_);
        return count(reread);
    }

private:
    // Looks for the keys "setting1" to "setting10" and adds 1 for each one that has a value. A
    // change numbered above 10 would go uncounted; the tests stop at 6.
    static std::size_t count(const UserDefaults& settings) {
        std::size_t found = 0;
        for (int n = 1; n <= 10; ++n) found += settings.stringValue("setting" + std::to_string(n)).has_value();
        return found;
    }
    Log& log_;
    // Must stay declared before settings_, which is constructed from it: members are initialized
    // in declaration order, whatever the order of the initializer list.
    fs::path file_;
    JsonFileUserDefaults settings_;
};

// One row of the parameter table: the suffix of the test's name, the title and message the alert
// should carry, and the function that builds the store.
struct StoreCase {
    const char* name;
    const char* title;
    std::function<std::string(const std::string&)> message;
    std::function<std::unique_ptr<StoreUnderTest>(ManualMainQueue&, Log&, const fs::path&, const AtomicWriteFaults&)>
        make;
};

// GoogleTest finds this by argument-dependent lookup and prints the store's name in failure
// messages instead of the raw bytes of the struct, so it has to stay in the struct's namespace.
void PrintTo(const StoreCase& store, std::ostream* out) { *out << store.name; }

// Gives the three constructors one signature, so that a plain function pointer per store type fits
// StoreCase::make.
template <typename Store>
std::unique_ptr<StoreUnderTest> makeStore(ManualMainQueue& queue, Log& log, const fs::path& dir,
                                          const AtomicWriteFaults& faults) {
    return std::make_unique<Store>(queue, log, dir, faults);
}

class UnsavedWriteAlertTest : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override {
        uitest::application();
        store = GetParam().make(queue, log, dir.path(), faults);
        window.resize(600, 300);
        window.show();
    }
    // The window is passed as a function, so the alert can ask for it when it needs one instead of
    // holding a widget from the start.
    std::unique_ptr<UnsavedWriteAlert> alertOver(std::function<QWidget*()> over) {
        return std::make_unique<UnsavedWriteAlert>(store->unsavedWrite(), queue, std::move(over), GetParam().title,
                                                   GetParam().message);
    }
    // The n-th change, and what it reports shown.
    void change(int n) {
        store->change(n);
        // The order matters: the store's report travels over the main queue, and the widgets it
        // changes then need Qt's events to be processed.
        queue.runPending();
        uitest::processEvents();
    }

    testsupport::TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    AtomicWriteFaults faults;
    // Declared after the directory, queue, log and faults it refers to, so it is destroyed before
    // them.
    std::unique_ptr<StoreUnderTest> store;
    QWidget window;
};

TEST_P(UnsavedWriteAlertTest, IsToldOncePerRunOfFailuresKeepsTheChangesAndGoesOnceWritten) {
    auto alert = alertOver([this] { return &window; });
    faults.failAt = AtomicWriteStep::write;
    change(1);
    // One reference serves the whole test: the same Alert object is shown, dismissed and shown
    // again, while its box is looked up afresh where it matters.
    const ui::Alert& shown = alert->alert();
    ASSERT_TRUE(shown.isShown()) << "the first failure is told";
    QMessageBox* box = shown.box();
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->text(), QString::fromUtf8(GetParam().title));
    // The expected message is built with an empty argument, so just its first 20 bytes are
    // compared; what a real argument adds further on does not disturb the match.
    EXPECT_TRUE(box->informativeText().startsWith(QString::fromStdString(GetParam().message("").substr(0, 20))))
        << box->informativeText().toStdString();
    EXPECT_EQ(store->inMemory(), 1u) << "kept in memory";
    EXPECT_EQ(store->onDisk(), 0u);

    change(2);
    EXPECT_EQ(shown.box(), box) << "a failure of the same run adds no alert";
    // Dismissing the alert does not end the run of failures; a successful write does. That is why
    // the third change below still fails without bringing it back.
    box->buttons().front()->click();
    uitest::processEvents();
    EXPECT_FALSE(shown.isShown());
    change(3);
    EXPECT_FALSE(shown.isShown()) << "dismissed: not told again while it keeps failing";
    EXPECT_EQ(store->inMemory(), 3u);

    faults.failAt.reset();
    change(4);
    EXPECT_FALSE(shown.isShown());
    // Changes 1 to 3 failed and were kept, so the file jumps from no entries to 4 with this one
    // write.
    EXPECT_EQ(store->onDisk(), 4u) << "the next write holds everything kept";

    // Fails at another step of the atomic write than before. Change 4 was written, which ended the
    // first run, so this failure starts a second one.
    faults.failAt = AtomicWriteStep::rename;
    change(5);
    ASSERT_TRUE(shown.isShown()) << "a new run of failures is told again";
    faults.failAt.reset();
    change(6);
    EXPECT_FALSE(shown.isShown()) << "written: the alert goes by itself";
    // Change 5 failed at the rename and was kept, so the write of change 6 brings the file from 4
    // entries to 6.
    EXPECT_EQ(store->onDisk(), 6u);
}

TEST_P(UnsavedWriteAlertTest, WithNoWindowToShowItOverIsAWindowOfItsOwn) {
    auto alert = alertOver([]() -> QWidget* { return nullptr; });
    faults.failAt = AtomicWriteStep::write;
    change(1);
    ASSERT_TRUE(alert->alert().isShown()) << "a later failure of the run would not tell it";
    // Without a parent the box is a top-level window, so its visibility does not depend on any
    // other window being shown.
    EXPECT_EQ(alert->alert().box()->parentWidget(), nullptr);
    EXPECT_TRUE(alert->alert().box()->isVisible());
}

// Runs both tests for each of the three stores, six in all. The last argument turns the row's name
// into the test's suffix, which GoogleTest requires to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Store, UnsavedWriteAlertTest,
                         ::testing::Values(StoreCase{"Sessions", UnsavedWriteAlert::kSessionsTitle,
                                                     &UnsavedWriteAlert::sessionsMessage, &makeStore<Sessions>},
                                           StoreCase{"Encounters", UnsavedWriteAlert::kEncountersTitle,
                                                     &UnsavedWriteAlert::encountersMessage, &makeStore<Encounters>},
                                           StoreCase{"Settings", UnsavedWriteAlert::kSettingsTitle,
                                                     &UnsavedWriteAlert::settingsMessage, &makeStore<Settings>}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine
