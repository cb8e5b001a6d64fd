#pragma once

#include <QDateTime>
#include <QString>

namespace ostrel {

class AppLocalizations;
class Clock;

/// A "last seen" style label for an instant (ms since the epoch), in local time: just now, some
/// minutes ago, today at HH:mm, yesterday, some days ago, else YYYY-MM-DD. Times in the future
/// read as just now.
QString formatLastSeen(qint64 timeMs, const AppLocalizations& l10n, const Clock& clock);
/// With the active catalogue and the system clock.
QString formatLastSeen(qint64 timeMs);

/// The catalogue's month-and-day text for `date`.
QString formatMonthDay(const AppLocalizations& l10n, QDate date);
/// The catalogue's month, day and clock text, e.g. "Mar 5 07:05".
QString formatMonthDayAtClock(const AppLocalizations& l10n, QDate date, const QString& clock);

/// A byte count as "512 B", "1.5 KB", "1.0 MB" or "3.2 GB" (never beyond gigabytes); "" for a
/// count of 0 or less.
QString formatFileSize(qint64 bytes);

}  // namespace ostrel
