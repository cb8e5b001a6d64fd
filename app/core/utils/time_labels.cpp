/*
 * Turns instants, dates and byte counts into short display texts. The last-seen label tries its
 * limits from newest to oldest, first by elapsed minutes and then by calendar days, and the first
 * that fits decides. Wording comes from the catalogue, while the numeric date and the file sizes
 * are put together here.
 */
#include "app/core/utils/time_labels.h"

#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
}  // namespace

QString formatLastSeen(qint64 timeMs, const AppLocalizations& l10n, const Clock& clock) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toLocalTime();
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime();
    const qint64 elapsedMs = clock.nowMs() - timeMs;
    const qint64 minutes = elapsedMs / 60000;  // truncates toward zero, so the future reads as < 1
    if (minutes < 1) return l10n.relativeJustNow();
    if (minutes < 60) return l10n.relativeMinutesAgo(minutes);
    // Calendar days, not 24-hour spans, so a day shortened by a clock change still counts as one.
    const qint64 days = t.date().daysTo(now.date());
    // Reached from 60 minutes on. At 00:30 an instant of 23:00 is only 90 minutes old but one
    // calendar day back, so it falls through to yesterday.
    if (days == 0) return l10n.relativeTodayAt(twoDigits(t.time().hour()) + QLatin1Char(':') + twoDigits(t.time().minute()));
    if (days == 1) return l10n.relativeYesterday();
    if (days < 7) return l10n.relativeDaysAgo(days);
    const QDate date = t.date();
    return QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) + QLatin1Char('-') +
           twoDigits(date.day());
}

QString formatLastSeen(qint64 timeMs) {
    static const SystemClock clock;
    return formatLastSeen(timeMs, activeAppLocalizations(), clock);
}

QString formatMonthDay(const AppLocalizations& l10n, QDate date) {
    return l10n.commonMonthDay(QString::number(date.month()), date.day());
}

QString formatMonthDayAtClock(const AppLocalizations& l10n, QDate date, const QString& clock) {
    return l10n.msgMonthDayAt(QString::number(date.month()), date.day(), clock);
}

QString formatFileSize(qint64 bytes) {
    if (bytes <= 0) return QString();
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = double(bytes);
    int unit = 0;
    // Stops at GB even when the value is still large: 1536 becomes 1.5 KB, and 2048 GB stays
    // 2048.0 GB.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace ostrel
