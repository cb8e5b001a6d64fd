/*
 * Turns a remaining time into a unit and a whole number, and gives the upper bound for a unit from
 * the ask's lifetime.
 */
#include "app/features/chat/logic/ask_countdown.h"

#include <algorithm>

namespace ostrel {

namespace {
constexpr qint64 msPerSecond = 1000;
constexpr qint64 msPerMinute = 60 * msPerSecond;
constexpr qint64 msPerHour = 60 * msPerMinute;

// Expects a value that is not negative: 61000 by 60000 gives 2.
qint64 ceilDiv(qint64 value, qint64 by) { return (value + by - 1) / by; }
}  // namespace

AskCountdownReading askCountdownReading(std::chrono::milliseconds remaining) {
    const qint64 ms = remaining.count();
    if (ms <= 0) return {AskCountdownUnit::seconds, 0};
    // 119999 ms reads as 119 seconds, while 120000 ms already reads as 2 minutes.
    if (ms < 120 * msPerSecond) return {AskCountdownUnit::seconds, ms / msPerSecond};
    // The clamp matters in the last minute below an hour: 3540001 ms rounds up to 60 and is shown
    // as 59.
    if (ms < msPerHour) return {AskCountdownUnit::minutes, std::clamp<qint64>(ceilDiv(ms, msPerMinute), 1, 59)};
    return {AskCountdownUnit::hours, ceilDiv(ms, msPerHour)};
}

qint64 askCountdownWidestValue(std::chrono::milliseconds lifetime, AskCountdownUnit unit) {
    // A negative lifetime counts as zero.
    const qint64 ms = std::max<qint64>(lifetime.count(), 0);
    switch (unit) {
    case AskCountdownUnit::seconds:
        return std::min<qint64>(ms / msPerSecond, 119);
    case AskCountdownUnit::minutes:
        return std::min<qint64>(ms / msPerMinute, 59);
    case AskCountdownUnit::hours:
        return ms / msPerHour;
    }
    return 0;
}

}  // namespace ostrel
