#pragma once
// The quick decoders of the learner's files against their thorough
// decodings: texts made from a record's JSON with one part replaced, and the
// check that the quick one takes what it should and never disagrees.

#include "model/JsonCoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarine::testfixtures {

// `text` with the first `replace` replaced by `by`; unchanged when there is
// none.
inline std::string replacedOnce(std::string text, const std::string& replace, const std::string& by) {
    const auto at = text.find(replace);
    if (at != std::string::npos) text.replace(at, replace.size(), by);
    return text;
}

// For each case (its `name`, `text`, and whether the thorough decoding
// reads it, `thoroughReads`, and the quick one takes it, `quickTakes`):
// `quick(text)` gives an optional, `thorough(text)` a value or a
// DecodingError; when the thorough decoding reads the text,
// `agree(case, quick result, thorough result)` checks the results.
template <class Case, class Quick, class Thorough, class Agree>
void expectQuickDecodingAgrees(const std::vector<Case>& cases, Quick quick, Thorough thorough, Agree agree) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto quickResult = quick(c.text);
        std::optional<decltype(thorough(c.text))> thoroughResult;
        try {
            thoroughResult = thorough(c.text);
        } catch (const DecodingError&) {
        }
        EXPECT_EQ(thoroughResult.has_value(), c.thoroughReads);
        EXPECT_EQ(quickResult.has_value(), c.quickTakes);
        if (thoroughResult) agree(c, quickResult, *thoroughResult);
    }
}

}  // namespace tessarine::testfixtures
