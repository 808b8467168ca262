/*
 * Runs the built program on a private X display, session bus and sound server, with all its
 * folders under one temporary root, and lets a test operate it from outside. The constructor
 * brings up the servers; the test then prepares settings, model, stubs or the companion, and
 * startProgram() hands the combined environment to a new process. What the program does is
 * observed through its log file, its windows and, for buttons, the pixels of a screen grab. A
 * background thread can play speech into the default sink meanwhile, so it has to be stopped
 * before the sound server goes.
 */
#include "support/ProgramOnX11Rig.h"
#include "support/KWinWaylandSession.h"

#include "platform/ModelSnapshot.h"
#include "platform/dbus/QtDBusNameWatcher.h"
#include "platform/sherpa/TransducerModelManifest.h"
#include "support/FileText.h"
#include "platform/testing/WavFile.h"
#include "support/PipeWireServer.h"
#include "support/PulseAudioDaemon.h"
#include "support/SpokenStream.h"
#include "support/SyntheticTdtModel.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace tessarine::testsupport {

using namespace std::chrono_literals;

// Each entry pairs a check for missing programs with a function that starts the server, so tests
// can run once per kind. PulseAudio must stay first, because pulseAudioServer() takes the front
// entry.
const std::vector<PrivateSoundServer>& privateSoundServers() {
    static const std::vector<PrivateSoundServer> kinds{
        {"PulseAudio",
         []() -> std::optional<std::string> {
             if (!PulseAudioDaemon::binary()) return std::string(PulseAudioDaemon::kMissingMessage);
             return std::nullopt;
         },
         []() -> std::unique_ptr<SoundServer> { return std::make_unique<SoundServerOf<PulseAudioDaemon>>(); }},
        {"PipeWire", [] { return PipeWireServer::missingProgram(); },
         []() -> std::unique_ptr<SoundServer> { return std::make_unique<SoundServerOf<PipeWireServer>>(); }},
    };
    return kinds;
}

const PrivateSoundServer& pulseAudioServer() { return privateSoundServers().front(); }

// Returns the first obstacle found. xdotool is asked for only when the test clicks, so tests
// without clicks still run where it is not installed.
std::optional<std::string> ProgramOnX11Rig::missing(const PrivateSoundServer& sound, bool clicks) {
    if (!XvfbDisplay::available()) return std::string(XvfbDisplay::kMissingMessage);
    if (const auto program = PrivateSessionBus::missingProgram()) return *program;
    if (const auto server = sound.missing()) return *server;
    if (clicks && !findExecutable("xdotool")) return std::string("xdotool is not installed (package xdotool)");
    return std::nullopt;
}

// With options.build set, both programs come from that build tree; otherwise from the paths fixed
// when the tests were compiled. options.sound must point to a server kind, as it is dereferenced
// without a check.
ProgramOnX11Rig::ProgramOnX11Rig(Options options) {
    const std::filesystem::path build = options.build.value_or(TESSARINE_BINARY_DIR);
    programFile_ = options.build ? build / "src/app/tessarine-ai" : std::filesystem::path(TESSARINE_PROGRAM);
    companionFile_ = options.build ? build / "tools/companion-standin/tessarine-companion-standin"
                                   : std::filesystem::path(TESSARINE_COMPANION_STANDIN);
    companionData_ = build / "companion-standin/share";
    display_ = std::make_unique<XvfbDisplay>(options.display);
    bus_ = std::make_unique<PrivateSessionBus>(options.busSession);
    sound_ = options.sound->start();
    // writeSettings() relies on config/tessarine being there: an ofstream does not create folders
    // and would fail silently.
    for (const char* folder : {"home", "data/Tessarine", "config/tessarine", "cache", "runtime"})
        std::filesystem::create_directories(root() / folder);
    ::chmod((root() / "runtime").c_str(), 0700);
}

ProgramOnX11Rig::~ProgramOnX11Rig() {
    // First, because the talker thread uses sound_, and destroying a std::thread that is still
    // joinable ends the process.
    stopTalking();
    if (program_) program_->stop(3s);
    if (companion_) companion_->stop(3s);
}

void ProgramOnX11Rig::writeSettings(const std::string& json) const {
    std::ofstream(root() / "config/tessarine/settings.json") << json;
}

std::string ProgramOnX11Rig::settingsText() const { return readAll(root() / "config/tessarine/settings.json"); }

// Puts the small synthetic model where the shipped one is looked for: folder name, repository and
// revision come from the shipped manifest, file names and checksums from the synthetic one. The
// files are copied before the record is built, since their sizes are read from disk.
void ProgramOnX11Rig::installSyntheticSpeechModel() const {
    const TransducerModelManifest shipped = TransducerModelManifest::parakeetTdtV3();
    const TransducerModelManifest synthetic = SyntheticTdtModel::manifest(SyntheticTdtModel::Script::words);
    const std::filesystem::path folder = root() / "data/sherpa-onnx/Models" / shipped.folderName();
    SyntheticTdtModel::copyInto(folder, SyntheticTdtModel::Script::words);
    ModelSnapshot record;
    record.repository = shipped.repository.text();
    record.revision = shipped.revision;
    record.commit = "0123456789abcdef0123456789abcdef01234567";
    for (const TransducerModelManifest::File& file : synthetic.files()) {
        record.files.push_back(
            {file.name, static_cast<std::int64_t>(std::filesystem::file_size(folder / file.name)), file.sha256});
    }
    record.write(folder);
}

// Surrounds the speech with silence: 8000 zero samples (0.5 s at 16000 Hz) before it and 16000 (1
// s) after. Speech of 32000 samples thus gives 56000 samples, a file of 3.5 s.
void ProgramOnX11Rig::writeSpeech(const std::filesystem::path& wav, const std::string& text) {
    std::vector<float> stream(8000, 0.0f);
    const auto samples = spokenSamples(wav.parent_path(), text);
    stream.insert(stream.end(), samples.begin(), samples.end());
    stream.insert(stream.end(), 16000, 0.0f);
    testing::writeWavFile(wav, testing::WavAudio{AudioFormat{16000.0, 1}, stream});
}

void ProgramOnX11Rig::keepTalking(const std::filesystem::path& wav) {
    // Assigning to a thread that is still joinable would end the process, so an earlier talker is
    // joined first.
    stopTalking();
    // Set before the thread starts, or its loop could see false and end at once.
    talking_ = true;
    talker_ = std::thread([this, wav] {
        while (talking_) {
            try {
                sound_->play(wav, "@DEFAULT_SINK@", 30s);
            } catch (const std::exception&) {
                // Playing can fail while a sound server is being restarted. An exception leaving
                // the thread would end the process, so it is caught, and the pause keeps the
                // retries from spinning.
                std::this_thread::sleep_for(200ms);
            }
        }
    });
}

// The flag is read only between two plays, so the join lasts until the play in progress returns.
// Does nothing when no talker runs.
void ProgramOnX11Rig::stopTalking() {
    talking_ = false;
    if (talker_.joinable()) talker_.join();
}

// Writes shell scripts that note their name and arguments and exit with a fixed status. `systemctl
// --user status x` adds the line "systemctl --user status x" and exits with 3. They take effect
// through the PATH that environment() builds, so only for programs started afterwards.
void ProgramOnX11Rig::stubProcessesOnPath() {
    const std::filesystem::path folder = root() / "stubs";
    std::filesystem::create_directories(folder);
    const std::filesystem::path calls = root() / "stubbed-calls.txt";
    // systemctl answers that no user unit runs; pulseaudio does nothing.
    for (const auto& [name, status] : {std::pair<const char*, int>{"pulseaudio", 0}, {"systemctl", 3}}) {
        const std::filesystem::path script = folder / name;
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable.
        std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << calls.string() << "'\nexit " << status
                              << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    stubs_ = folder;
}

std::vector<std::string> ProgramOnX11Rig::stubbedCalls() const {
    std::vector<std::string> lines;
    std::istringstream in(readAll(root() / "stubbed-calls.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The wait also ends when the companion dies, which saves the full 60 s after a failed start. The
// owner is therefore asked for once more, to tell a claimed name from an ended process.
bool ProgramOnX11Rig::startCompanion(const std::string& busName) {
    companion_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{companionFile_.string(), "--bus-address", bus_->address(), "--shared-folder",
                                 (root() / "data/Tessarine").string()},
        Environment{}, root() / "companion.log");
    const QtDBusNameWatcher names(bus_->address());
    return waitUntil([&] { return names.owner(busName).has_value() || !companion_->isRunning(); }, 60s) &&
           names.owner(busName).has_value();
}

std::string ProgramOnX11Rig::companionLog() const { return readAll(root() / "companion.log"); }

// Builds on the display's own variables and adds the private folders, bus and sound server.
// dataDirs replaces the companion's data folder as the one place for shared data.
Environment ProgramOnX11Rig::environment(std::optional<std::filesystem::path> dataDirs) const {
    Environment values = display_->clientEnvironment();
    const std::filesystem::path r = root();
    const Environment own{{"HOME", (r / "home").string()},
                          {"XDG_DATA_HOME", (r / "data").string()},
                          {"XDG_CONFIG_HOME", (r / "config").string()},
                          {"XDG_CACHE_HOME", (r / "cache").string()},
                          {"XDG_RUNTIME_DIR", (r / "runtime").string()},
                          {"XDG_DATA_DIRS", dataDirs.value_or(companionData_).string()},
                          {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                          {"PULSE_SERVER", sound_->serverAddress()},
                          {"QT_QPA_PLATFORM", "xcb"}};
    values.insert(values.end(), own.begin(), own.end());
    if (stubs_) {
        const char* path = std::getenv("PATH");
        // The stubs' folder comes first so that lookups meet the stubs before the real programs,
        // while everything else is still found.
        values.emplace_back("PATH", stubs_->string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    return values;
}

// The first run writes program.log, the second program-2.log, so the log of an earlier run
// survives a restart.
std::filesystem::path ProgramOnX11Rig::programLog() const {
    if (runs_ <= 1) return root() / "program.log";
    return root() / ("program-" + std::to_string(runs_) + ".log");
}

// The returned reference is valid until the next call, which destroys the process object it refers
// to.
ChildProcess& ProgramOnX11Rig::startProgram(std::optional<std::vector<std::string>> argv,
                                            std::optional<std::filesystem::path> dataDirs) {
    if (program_) program_->stop(3s);
    program_.reset();
    // Counted up before programLog() is called below, so the new process gets a new file and
    // output() reads that one from now on.
    ++runs_;
    program_ = std::make_unique<ChildProcess>(argv.value_or(std::vector<std::string>{programFile_.string()}),
                                              environment(dataDirs), programLog());
    return *program_;
}

// Gives -1 both when no program was started and when the limit passes; in the second case the
// program is left running.
int ProgramOnX11Rig::waitForExit(std::chrono::milliseconds limit) {
    if (!program_) return -1;
    if (!waitUntil([&] { return !program_->isRunning(); }, limit, 50ms)) return -1;
    return program_->stop(1s);
}

std::string ProgramOnX11Rig::output() const { return readAll(programLog()); }

// Gives up early when the program has ended, since no more output can come.
bool ProgramOnX11Rig::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    bool found = false;
    waitUntil(
        [&] {
            found = output().find(text) != std::string::npos;
            return found || !program_ || !program_->isRunning();
        },
        limit, 50ms);
    // Reads once more, because the program may have printed the text and ended between the last
    // read and the check that it still runs.
    return found || output().find(text) != std::string::npos;
}

// Without a pid it looks at the current program's windows; with neither there is no owner and the
// result is empty.
std::vector<std::uint32_t> ProgramOnX11Rig::windowsOf(const std::function<bool(std::uint32_t)>& keep,
                                                      std::optional<pid_t> pid) {
    std::vector<std::uint32_t> found;
    const pid_t owner = pid ? *pid : (program_ ? program_->pid() : -1);
    if (owner <= 0) return found;
    for (std::uint32_t window : display_->windowsOfProcess(owner))
        if (keep(window)) found.push_back(window);
    return found;
}

std::vector<std::uint32_t> ProgramOnX11Rig::windowsTitled(const std::string& title, std::optional<pid_t> pid) {
    return windowsOf([&](std::uint32_t w) { return display_->title(w) == title; }, pid);
}

// Both states are required: a window that is merely kept above others but still shows in the
// taskbar does not count.
bool ProgramOnX11Rig::isFloating(std::uint32_t window) {
    const auto states = display_->atomNames(window, "_NET_WM_STATE");
    const auto has = [&](const char* state) { return std::find(states.begin(), states.end(), state) != states.end(); };
    // (openbox does not write the sticky state back.)
    return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR");
}

std::vector<std::uint32_t> ProgramOnX11Rig::floatingWindows(std::optional<pid_t> pid) {
    return windowsOf([this](std::uint32_t w) { return isFloating(w); }, pid);
}

// Screen coordinates. An empty result means the click was sent, a string says why not.
std::optional<std::string> ProgramOnX11Rig::click(int x, int y) {
    // KWin on Wayland takes only its own pointer for its focus and stacking.
    if (auto* kwin = display_->kwinWayland()) return kwin->click(x, y);
    const auto result =
        runProcess({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                   display_->clientEnvironment(), 30s);
    if (!result.succeeded()) return "xdotool failed: " + result.output;
    return std::nullopt;
}

std::optional<std::string> ProgramOnX11Rig::scrollDown(std::uint32_t window, int steps) {
    const auto frame = display_->frame(window);
    if (!frame) return std::string("the window is gone");
    // The pointer goes to the window's middle, because wheel events reach the window under it: x
    // 100 and width 400 give 300. X11 reports one wheel step down as a click of button 5.
    const auto result = runProcess({"xdotool", "mousemove", "--sync", std::to_string(frame->x + frame->width / 2),
                                    std::to_string(frame->y + frame->height / 2), "click", "--repeat",
                                    std::to_string(steps), "--delay", "20", "5"},
                                   display_->clientEnvironment(), 30s);
    if (!result.succeeded()) return "xdotool failed: " + result.output;
    return std::nullopt;
}

// Finds the lowest prominent button by colour, as X11 knows only the window and not the controls
// drawn in it. The grab covers the whole screen, so positions in the image can be passed to
// click() unchanged.
std::optional<std::string> ProgramOnX11Rig::clickProminentButton(std::uint32_t window) {
    const auto frame = display_->frame(window);
    if (!frame) return std::string("the window is gone");
    const std::filesystem::path png = root() / "button-grab.png";
    if (const auto problem = display_->grabScreen(png)) return problem;
    const QImage screen(QString::fromStdString(png.string()));
    if (screen.isNull()) return std::string("the screen grab cannot be read");
    // The accent colour of prominent buttons, (0, 122, 255); a disabled one
    // is drawn paler and does not count.
    const auto accent = [&](int x, int y) {
        const QColor c = screen.pixelColor(x, y);
        // Leaves room for small differences in drawing: red up to 29, green 93 to 151, blue from
        // 226.
        return c.red() < 30 && std::abs(c.green() - 122) < 30 && c.blue() > 225;
    };
    // Cut to the screen, because a window may reach beyond its edge and pixels there cannot be
    // read.
    const int left = std::max(0, frame->x), right = std::min(screen.width() - 1, frame->x + frame->width - 1);
    const int top = std::max(0, frame->y), bottom = std::min(screen.height() - 1, frame->y + frame->height - 1);
    int bandBottom = -1, bandTop = -1;
    for (int y = bottom; y >= top; --y) {
        int count = 0;
        for (int x = left; x <= right; ++x) count += accent(x, y) ? 1 : 0;
        // A row belongs to a button when at least 30% of the window's width has the accent colour:
        // 120 pixels of 400. Integers avoid rounding.
        const bool buttonRow = count * 10 >= (right - left + 1) * 3;
        if (buttonRow && bandBottom < 0) bandBottom = y;
        if (!buttonRow && bandBottom >= 0) {
            // The band must be at least 12 rows high. With bandBottom 500, the first other row at
            // 488 leaves rows 489 to 500 and is accepted; at 489 only 11 remain, so the band is
            // dropped and the search goes on upwards.
            if (bandBottom - y >= 12) {
                bandTop = y + 1;
                break;
            }
            bandBottom = -1;
        }
    }
    if (bandTop < 0) return std::string("no prominent button in the window");
    const int row = (bandTop + bandBottom) / 2;
    int first = -1, last = -1;
    // Every row of the band passed the 30% test, so this one has accent pixels and first is set.
    // Taking the outermost two steps over the gaps that a label's letters leave.
    for (int x = left; x <= right; ++x) {
        if (!accent(x, row)) continue;
        if (first < 0) first = x;
        last = x;
    }
    return click((first + last) / 2, row);
}

bool ProgramOnX11Rig::clickMenuQuitEntry(std::chrono::milliseconds limit) {
    std::optional<std::uint32_t> menu;
    waitUntil(
        [&] {
            const auto menus =
                windowsOf([this](std::uint32_t w) { return !isFloating(w) && display_->title(w) == "Tessarine AI"; });
            // With two matches, as while one menu replaces another, it is unclear which to click,
            // so the wait goes on until just one is left.
            if (menus.size() != 1) return false;
            menu = menus.front();
            return true;
        },
        limit, 50ms);
    if (!menu) return false;
    // Settled where it goes before the click; the entry is the last one, at
    // the window's bottom.
    const auto frame = display_->settledFrame(*menu, std::max<std::chrono::milliseconds>(limit, 30s));
    if (!frame) return false;
    // Measured from the bottom edge, so entries added above do not matter: a frame at y 200 with
    // height 300 is clicked at y 480. True means the click was sent, not that the program has
    // quit.
    return !click(frame->x + 40, frame->y + frame->height - 8 - 12);
}

}  // namespace tessarine::testsupport
