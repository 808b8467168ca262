/*
 * Maps mastery and CEFR levels to named colours through two switches, each with gray as the answer
 * for a value outside its enum.
 */
#pragma once
// The colours of mastery levels and CEFR levels in the vocabulary windows.

#include "learner/MasteryLevel.h"
#include "model/CEFRLevel.h"
#include "ui/foundation/Style.h"

namespace tessarine::ui {

inline NamedColor masteryDotColor(MasteryLevel level) {
    switch (level) {
        case MasteryLevel::new_: return NamedColor::gray;
        case MasteryLevel::learning: return NamedColor::blue;
        case MasteryLevel::familiar: return NamedColor::orange;
        case MasteryLevel::mastered: return NamedColor::green;
    }
    return NamedColor::gray;
}

// Both steps of a letter share a colour, so b1 and b2 are orange alike and the badge's text has to
// tell them apart.
inline NamedColor cefrBadgeColor(CEFRLevel level) {
    switch (level) {
        case CEFRLevel::a1:
        case CEFRLevel::a2: return NamedColor::green;
        case CEFRLevel::b1:
        case CEFRLevel::b2: return NamedColor::orange;
        case CEFRLevel::c1:
        case CEFRLevel::c2: return NamedColor::red;
    }
    return NamedColor::gray;
}

}  // namespace tessarine::ui
