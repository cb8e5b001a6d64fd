/*
 * Pins the rounding and unit rules of the ask countdown with two tables: one turns a remaining
 * time into a unit and a number, the other gives the largest number a unit may show for an ask of
 * a given lifetime.
 */
#include "app/features/chat/logic/ask_countdown.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using std::chrono::milliseconds;
using Unit = AskCountdownUnit;

TEST(AskCountdown, reading_switches_unit_at_two_minutes_and_at_one_hour) {
    struct Case {
        qint64 remainingMs;
        AskCountdownReading expected;
    };
    // Seconds round down and stop at zero, so 119'900 ms reads 119, while minutes and hours round
    // up: 120'001 ms reads 3 minutes. 3'599'000 ms is 59.98 minutes yet reads 59, because minutes
    // are capped below the switch to hours.
    const Case cases[] = {
        {-5'000, {Unit::seconds, 0}},
        {0, {Unit::seconds, 0}},
        {999, {Unit::seconds, 0}},
        {119'900, {Unit::seconds, 119}},
        {120'000, {Unit::minutes, 2}},
        {120'001, {Unit::minutes, 3}},
        {3'599'000, {Unit::minutes, 59}},
        {3'600'000, {Unit::hours, 1}},
        {3'601'000, {Unit::hours, 2}},
        {7'200'000, {Unit::hours, 2}},
    };
    for (const Case& c : cases) {
        const AskCountdownReading reading = askCountdownReading(milliseconds(c.remainingMs));
        EXPECT_EQ(reading.unit, c.expected.unit) << c.remainingMs;
        EXPECT_EQ(reading.value, c.expected.value) << c.remainingMs;
    }
}

TEST(AskCountdown, widest_value_is_the_whole_lifetime_capped_per_unit) {
    struct Case {
        qint64 lifetimeMs;
        Unit unit;
        qint64 widest;
    };
    // Seconds never pass 119 and minutes never pass 59, however long the ask lives. Below those
    // caps the lifetime decides: 90'500 ms gives 90 seconds, and a negative lifetime gives 0.
    const Case cases[] = {
        {600'000, Unit::seconds, 119},
        {600'000, Unit::minutes, 10},
        {90'000, Unit::seconds, 90},
        {90'500, Unit::seconds, 90},
        {7'200'000, Unit::minutes, 59},
        {5'400'000, Unit::hours, 1},
        {360'000'000, Unit::hours, 100},
        {-1, Unit::seconds, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(askCountdownWidestValue(milliseconds(c.lifetimeMs), c.unit), c.widest) << c.lifetimeMs;
}

}  // namespace
}  // namespace ostrel
