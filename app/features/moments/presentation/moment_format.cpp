/*
 * Turns a moment's raw values into the strings a card shows and the name a download is saved
 * under. The functions are independent and keep no state. The caller passes the current time, so a
 * time label follows from the arguments and the local time zone.
 */
#include "app/features/moments/presentation/moment_format.h"

#include "app/core/utils/time_labels.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>

namespace ostrel {

QString formatMomentTime(qint64 createdAtMs, qint64 nowMs, const AppLocalizations& l10n) {
    if (createdAtMs == 0) return QString();
    const qint64 elapsedMs = nowMs - createdAtMs;
    constexpr qint64 minute = 60 * 1000;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    if (elapsedMs < minute) return l10n.relativeJustNow();
    if (elapsedMs < hour) return l10n.relativeMinutesAgo(elapsedMs / minute);
    if (elapsedMs < day) return l10n.momentHoursAgo(elapsedMs / hour);
    // Counts full 24-hour spans, not calendar dates: 47 hours gives 1 and reads as yesterday, 48
    // hours gives 2.
    const qint64 days = elapsedMs / day;
    if (days == 1) return l10n.relativeYesterday();
    if (days < 7) return l10n.relativeDaysAgo(days);
    return formatMonthDay(l10n, QDateTime::fromMSecsSinceEpoch(createdAtMs).toLocalTime().date());
}

QString formatMomentFileSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral("B");
    if (bytes < 1024 * 1024) return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral("KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral("MB");
}

QString momentMediaFileName(const QString& url, const QString& fileName) {
    QString name = fileName;
    if (name.isEmpty()) {
        // The query goes before the split at slashes, so a slash inside it cannot become the name:
        // "a.png?x=/b" gives "a.png".
        name = url.section(u'?', 0, 0).section(u'#', 0, 0);
        name = name.section(u'/', -1);
    }
    // Whatever separators remain (a name from a file record, a backslash in a URL) would reach
    // another folder: only the last part is a file name.
    name = name.section(u'/', -1).section(u'\\', -1);
    QString plain;
    plain.reserve(name.size());
    for (const QChar c : name) {
        // Format characters include invisible direction marks, which can make a name display with
        // another extension than it has.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
        plain.append(c);
    }
    plain = plain.trimmed();
    while (plain.contains(QStringLiteral(".."))) plain.replace(QStringLiteral(".."), QStringLiteral("."));
    // The loop above shrinks a run of dots to one, so "..." arrives here as "." and ends as
    // "file".
    if (plain == QStringLiteral(".")) plain.clear();
    return plain.isEmpty() ? QStringLiteral("file") : plain;
}

}  // namespace ostrel
