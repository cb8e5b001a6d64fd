/*
 * Turns epoch milliseconds into local calendar dates, both to label a message's time and to tell
 * whether two messages share a day; 0 stands for no time in both.
 */
#include "app/features/chat/logic/message_timestamp.h"

#include "app/l10n/app_localizations.h"

#include <QDateTime>

namespace ostrel {

QString formatMessageTimestamp(qint64 emittedAtMs, qint64 nowMs, const AppLocalizations& texts) {
    if (emittedAtMs == 0) return {};
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(emittedAtMs, Qt::LocalTime);
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime).date();
    const QString time = QStringLiteral("%1:%2")
                             .arg(at.time().hour(), 2, 10, QLatin1Char('0'))
                             .arg(at.time().minute(), 2, 10, QLatin1Char('0'));
    // Counts calendar days, not 24-hour spans: sent at 23:59 and read at 00:01 gives 1, the
    // yesterday form. A date after today gives a negative count and takes the month form.
    const qint64 daysAgo = at.date().daysTo(today);
    if (daysAgo == 0) return time;
    if (daysAgo == 1) return texts.msgYesterdayAt(time);
    return texts.msgMonthDayAt(QString::number(at.date().month()), at.date().day(), time);
}

bool isSameLocalDay(qint64 aMs, qint64 bMs) {
    if (aMs == 0 || bMs == 0) return false;
    return QDateTime::fromMSecsSinceEpoch(aMs, Qt::LocalTime).date() ==
           QDateTime::fromMSecsSinceEpoch(bMs, Qt::LocalTime).date();
}

}  // namespace ostrel
