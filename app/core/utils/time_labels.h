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

/// The time of a chat's last message as the chat list and the search hits show it: nothing for 0,
/// "HH:mm" within 24 hours (a rolling window, not the calendar day), "Yesterday" within 48, the
/// short weekday within 7 days, else the month and day. Times ahead of the clock read as "HH:mm".
QString formatChatListTime(qint64 timeMs, const AppLocalizations& l10n, const Clock& clock);

/// The catalogue's month-and-day text for `date`.
QString formatMonthDay(const AppLocalizations& l10n, QDate date);
/// The catalogue's month, day and clock text, e.g. "Mar 5 07:05".
QString formatMonthDayAtClock(const AppLocalizations& l10n, QDate date, const QString& clock);

/// A byte count as "512 B", "1.5 KB", "1.0 MB" or "3.2 GB" (never beyond gigabytes); "" for a
/// count of 0 or less.
QString formatFileSize(qint64 bytes);

}  // namespace ostrel
