#pragma once
// What the vocabulary store's latest change of its list was, for the views
// that mirror the list and would rather not rebuild their copy of it: one
// item appended, one replaced or one removed in place, or anything else (a
// reload), which tells them to take the whole list again. `revision` grows
// by one at every published change of the list.

#include "platform/Uuid.h"

#include <cstddef>
#include <cstdint>

namespace tessarine {

// The capacity to give a list of `size` words (or a copy of one) that
// grows one word at a time: moving tens of thousands of words to a larger
// block takes the main thread tens of milliseconds, so the room for the
// next words is taken when the list is made (untouched, it costs no
// memory).
constexpr std::size_t capacityWithRoom(std::size_t size) { return size + size / 8 + 64; }

struct VocabularyChange {
    enum class Kind { reset, appended, replaced, removed };

    Kind kind = Kind::reset;
    // appended: the new last index; replaced: the item's index; removed: the
    // index the item had.
    std::size_t index = 0;
    std::uint64_t revision = 0;
};

}  // namespace tessarine
