#pragma once
// The four bilingual example lines the coordinator shows from its
// construction until the first capture starts, with their clickable words
// and idioms. Built once, on first use, and shared: every read sees the same
// ids. Thread-safe.

#include "model/ClickableToken.h"
#include "model/Idiom.h"
#include "model/Segment.h"

#include <vector>

namespace tessarine {

// "I want to learn English.", "This is a piece of cake!", "The
// quintessential manifestation of perseverance.", "Let's break the ice with
// some introductions.", in that order.
const std::vector<Segment>& demoSegments();
// The words of the first and of the third line.
const std::vector<ClickableToken>& demoTokensBeginner();
const std::vector<ClickableToken>& demoTokensAdvanced();
// "break the ice", "piece of cake", "hit the nail on the head".
const std::vector<Idiom>& demoIdioms();

}  // namespace tessarine
