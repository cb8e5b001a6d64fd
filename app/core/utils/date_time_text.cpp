/*
 * Matches the whole text against one pattern, checks the ranges the pattern leaves open, then
 * computes the instant in 64-bit integers, so no fraction digit is lost to floating point.
 */
#include "app/core/utils/date_time_text.h"

#include <QDate>
#include <QRegularExpression>

namespace ostrel {

namespace {
// C++ division truncates toward zero, so a remainder with differing signs lowers the quotient by
// one: -1 / 1000 gives 0 and becomes -1.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

std::optional<qint64> parseDateTimeMs(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*([Zz]|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    // Groups that matched nothing convert to 0, which makes a date alone midnight and a missing
    // second 0.
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // Microseconds: the first six fraction digits, the rest dropped.
    const QString fraction = match.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
    const qint64 micros = match.captured(7).isEmpty() ? 0 : fraction.toLongLong();

    qint64 offsetMinutes = 0;
    const QString zone = match.captured(8);
    if (!zone.isEmpty() && zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int offsetHours = digits.left(2).toInt();
        const int offsetMins = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (offsetMins > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -330, not -270.
        offsetMinutes = (offsetHours * 60 + offsetMins) * (zone.front() == QLatin1Char('-') ? -1 : 1);
    }

    const qint64 days = QDate(1970, 1, 1).daysTo(date);
    // Subtracting the offset leads back to UTC: 07:05:09 at +08:00 is 23:05:09 on the day before.
    const qint64 seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return floorDiv(seconds * 1000000 + micros, 1000);
}

qint64 parseDateTimeMsOrZero(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return 0;
    return parseDateTimeMs(*text).value_or(0);
}

}  // namespace ostrel
