#pragma once

#include <QString>
#include <optional>

namespace ostrel {

/// Milliseconds since the Unix epoch of an RFC 3339 date-time text such as
/// "2024-03-05T07:05:09.123456+08:00": the instant's microseconds divided by 1,000 and rounded
/// toward negative infinity. Also accepted: a space or lower-case "t" before the time, "z", a
/// comma before the fraction, a date alone (midnight); a text without an offset is taken as UTC.
/// Absent for anything else, including dates and times out of range.
std::optional<qint64> parseDateTimeMs(const QString& text);

/// parseDateTimeMs, with 0 for an absent or unreadable text.
qint64 parseDateTimeMsOrZero(const std::optional<QString>& text);

}  // namespace ostrel
