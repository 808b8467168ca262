// Judging the menu window's place from the window manager's answers: a
// configure told before the window manager handled the last request (the
// frame still where it was, or where an earlier request put it) is never
// taken for its answer; an answer over the floating window is placed
// again, a bounded number of times per move of the floating window.

#include "ui/shell/MenuWindowReadBack.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::ui {
namespace {

using Verdict = MenuWindowReadBack::Verdict;

// The floating window, 756 x 260 at 272,360, and menu windows of 335 x 342.
const QRect kFloating(272, 360, 756, 260);
QRect menuAt(int x, int y) { return {x, y, 335, 342}; }
// Over the floating window's top rows, and clear of it (above it).
const QPoint kOver(693, 31);
const QPoint kAbove(693, 18);
const QPoint kLeft(0, 18);

struct Step {
    enum class Kind { ask, floatingMoved, configured };
    Kind kind;
    // ask: from (none: not known) and to.
    std::optional<QPoint> from;
    QPoint to;
    // configured: whether after the last request, where the menu window is,
    // and the verdict expected.
    bool afterRequest = true;
    QRect menu;
    Verdict expected = Verdict::clear;
};

Step ask(std::optional<QPoint> from, QPoint to) { return {Step::Kind::ask, from, to, true, QRect(), Verdict::clear}; }
Step floatingMoved() { return {Step::Kind::floatingMoved, std::nullopt, {}, true, QRect(), Verdict::clear}; }
Step configured(bool afterRequest, QRect menu, Verdict expected) {
    return {Step::Kind::configured, std::nullopt, {}, afterRequest, menu, expected};
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class MenuWindowReadBackScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(MenuWindowReadBackScenario, JudgesOnlyTheWindowManagersAnswer) {
    MenuWindowReadBack readBack(3);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.kind) {
            case Step::Kind::ask: readBack.asked(step.from, step.to); break;
            case Step::Kind::floatingMoved: readBack.floatingMoved(); break;
            case Step::Kind::configured:
                EXPECT_EQ(readBack.configured(step.afterRequest, step.menu, kFloating), step.expected);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MenuWindowReadBackScenario,
    ::testing::Values(
        Scenario{"granted", {ask(kOver, kAbove), configured(true, menuAt(kAbove.x(), kAbove.y()), Verdict::clear)}},
        // The frame read before the window manager moved it (a loaded
        // machine): still over the floating window, where it was.
        Scenario{"still where it was after the request",
                 {ask(kOver, kAbove), configured(true, menuAt(kOver.x(), kOver.y()), Verdict::waiting),
                  configured(true, menuAt(kOver.x(), kOver.y()), Verdict::waiting),
                  configured(true, menuAt(kAbove.x(), kAbove.y()), Verdict::clear)}},
        Scenario{"a configure from before the request reached the server",
                 {ask(kLeft, kAbove), configured(false, menuAt(800, 400), Verdict::waiting),
                  configured(true, menuAt(kAbove.x(), kAbove.y()), Verdict::clear)}},
        // Two requests in a row: the first carried out over the floating
        // window before the window manager handles the second.
        Scenario{
            "an earlier request carried out first",
            {ask(kLeft, kOver), ask(kLeft, kAbove), configured(true, menuAt(kOver.x(), kOver.y()), Verdict::waiting),
             configured(true, menuAt(kAbove.x(), kAbove.y()), Verdict::clear)}},
        Scenario{"an earlier request answered before the next one",
                 {ask(kLeft, kAbove), configured(true, menuAt(kAbove.x(), kAbove.y()), Verdict::clear),
                  ask(kAbove, kOver), configured(true, menuAt(kAbove.x(), kAbove.y()), Verdict::waiting),
                  configured(true, menuAt(kOver.x(), kOver.y()), Verdict::placeAgain)}},
        // Moved over the floating window by the window manager: placed
        // again three times, then left; a move of the floating window
        // counts afresh.
        Scenario{"moved over it each time",
                 {ask(kLeft, kAbove), configured(true, menuAt(700, 300), Verdict::placeAgain),
                  ask(QPoint(700, 300), kAbove), configured(true, menuAt(710, 300), Verdict::placeAgain),
                  ask(QPoint(710, 300), kAbove), configured(true, menuAt(720, 300), Verdict::placeAgain),
                  ask(QPoint(720, 300), kAbove), configured(true, menuAt(730, 300), Verdict::leftOver), floatingMoved(),
                  ask(QPoint(730, 300), kAbove), configured(true, menuAt(740, 300), Verdict::placeAgain)}},
        // Where the window system cannot say where it was, Qt's next
        // configure is the answer.
        Scenario{"where it was not known",
                 {ask(std::nullopt, kAbove), configured(true, menuAt(kOver.x(), kOver.y()), Verdict::placeAgain)}},
        Scenario{"no request: the window manager moved it on its own",
                 {ask(kAbove, kAbove), configured(false, menuAt(kOver.x(), kOver.y()), Verdict::placeAgain)}},
        Scenario{"its frame not known yet", {ask(kOver, kAbove), configured(true, QRect(), Verdict::waiting)}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace tessarine::ui
