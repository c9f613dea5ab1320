/*
 * Checks the two in-place sorts, sort1 ascending and sort2 descending, first on hand-written lists
 * and then on random ones. The random lists are compared with a plain quadratic sort kept here as
 * the reference. Each sort works on its own copy, so both start from the same input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/ordering.h"

namespace {

// The exchange sort that defines the two orders: position i takes the
// smallest (ascending) or greatest (descending) of the entries from i on.
std::vector<std::int32_t> exchangeSorted(std::vector<std::int32_t> list, bool ascending) {
    // Written as i + 1 < size because size - 1 would wrap around on an empty list. Ascending, {5,
    // 3, 8, 3} becomes {3, 5, 8, 3} after the first pass, then {3, 3, 8, 5}, then {3, 3, 5, 8}.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            bool swap = ascending ? list[j] < list[i] : list[j] > list[i];
            if (swap) std::swap(list[i], list[j]);
        }
    }
    return list;
}

struct OrderCase {
    std::vector<std::int32_t> input;
    std::vector<std::int32_t> ascending;
    std::vector<std::int32_t> descending;
};

TEST(Ordering, Sort1AscendsAndSort2Descends) {
    const OrderCase cases[] = {
        {{7}, {7}, {7}},
        {{5, 3, 8, 3}, {3, 3, 5, 8}, {8, 5, 3, 3}},
        {{0, -2, 4}, {-2, 0, 4}, {4, 0, -2}},
        {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}},
        {{3, 2, 1}, {1, 2, 3}, {3, 2, 1}},
        {{INT32_MAX, INT32_MIN, 0, -1}, {INT32_MIN, -1, 0, INT32_MAX}, {INT32_MAX, 0, -1, INT32_MIN}},
    };
    for (const OrderCase& c : cases) {
        std::vector<std::int32_t> up = c.input;
        sort1(up.data(), static_cast<int>(up.size()));
        EXPECT_EQ(up, c.ascending);
        std::vector<std::int32_t> down = c.input;
        sort2(down.data(), static_cast<int>(down.size()));
        EXPECT_EQ(down, c.descending);
    }
}

TEST(Ordering, MatchesTheExchangeSortOnRandomLists) {
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(20261222);
    for (int round = 0; round < 300; ++round) {
        std::uniform_int_distribution<int> length(1, 60);
        // Even rounds draw from just 11 values, so a list longer than 11 must hold duplicates; odd
        // rounds span the full range, where comparing by subtraction could overflow.
        std::uniform_int_distribution<std::int32_t> value(round % 2 == 0 ? -5 : INT32_MIN,
                                                          round % 2 == 0 ? 5 : INT32_MAX);
        std::vector<std::int32_t> list(static_cast<std::size_t>(length(random)));
        for (std::int32_t& entry : list) entry = value(random);

        std::vector<std::int32_t> up = list;
        sort1(up.data(), static_cast<int>(up.size()));
        EXPECT_EQ(up, exchangeSorted(list, true));
        std::vector<std::int32_t> down = list;
        sort2(down.data(), static_cast<int>(down.size()));
        EXPECT_EQ(down, exchangeSorted(list, false));
    }
}

}  // namespace
