#pragma once

// The countdown values an ask card shows, and the widest one, which the card measures so the
// text does not jitter as the digits change.
#include <QtGlobal>
#include <chrono>

namespace ostrel {

enum class AskCountdownUnit { seconds, minutes, hours };

struct AskCountdownReading {
    AskCountdownUnit unit = AskCountdownUnit::seconds;
    qint64 value = 0;
    friend bool operator==(const AskCountdownReading&, const AskCountdownReading&) = default;
};

/// Seconds (rounded down) below two minutes, then minutes (rounded up, 1..59) below an hour,
/// then hours (rounded up); (seconds, 0) once nothing remains.
AskCountdownReading askCountdownReading(std::chrono::milliseconds remaining);

/// The largest value the countdown shows in `unit` for an ask of that lifetime: whole seconds
/// up to 119, whole minutes up to 59, whole hours.
qint64 askCountdownWidestValue(std::chrono::milliseconds lifetime, AskCountdownUnit unit);

}  // namespace ostrel
