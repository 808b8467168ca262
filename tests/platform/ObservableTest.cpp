/*
 * Checks when an observable value tells its subscribers. A type that sets kPublishesOnlyChanges is
 * compared around each modify and stays quiet if it ends up equal; for other types modify tells
 * every time, and set tells even for an equal value.
 */
#include "platform/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

// A value that asks to be published only when it changed.
struct ComparedValue {
    static constexpr bool kPublishesOnlyChanges = true;
    std::vector<std::string> words;
    int count = 0;
    // Compares both members, so a change to either one counts as a change.
    bool operator==(const ComparedValue&) const = default;
};

// A value whose equality is its identity: every change is published.
struct IdentifiedValue {
    int id = 1;
    std::string text;
    bool operator==(const IdentifiedValue& other) const { return id == other.id; }
};

TEST(Observable, ModifyTellsSubscribersOnlyOfRealChangesWhenTheValueAsksForIt) {
    Observable<ComparedValue> value;
    int told = 0;
    const Subscription subscription = value.subscribe([&told](const ComparedValue&) { ++told; });
    // The words are empty already, so this assignment leaves an equal value.
    value.modify([](ComparedValue& v) { v.words = {}; });
    value.modify([](ComparedValue&) {});
    EXPECT_EQ(told, 0) << "nothing changed";
    value.modify([](ComparedValue& v) { v.words = {"il", "pleut"}; });
    EXPECT_EQ(told, 1);
    value.modify([](ComparedValue& v) { v.words = {"il", "pleut"}; });
    EXPECT_EQ(told, 1) << "the same words again";
    // Only the values before and after the whole call count, not the assignments in between.
    value.modify([](ComparedValue& v) {
        v.count = 1;
        v.count = 0;
    });
    EXPECT_EQ(told, 1) << "changed and changed back within one modify";
    value.set(value.get());
    EXPECT_EQ(told, 2) << "set always tells";
}

TEST(Observable, ModifyOfOtherValuesAlwaysTells) {
    Observable<IdentifiedValue> value;
    int told = 0;
    const Subscription subscription = value.subscribe([&told](const IdentifiedValue&) { ++told; });
    // The id stays 1, so the two values compare equal although the text differs. Skipping equal
    // values here would lose the new text.
    value.modify([](IdentifiedValue& v) { v.text = "same id, new text"; });
    EXPECT_EQ(told, 1) << "a value equal by identity still changed";
    // Even a modify that touches nothing tells, since this type did not ask for the comparison.
    value.modify([](IdentifiedValue&) {});
    EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace tessarine
