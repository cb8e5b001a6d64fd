/*
 * Turns session figures into a text report with a header, a blank line and one line per session,
 * leaving the wording to the copy object.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_report.h"

#include <QStringList>
#include <cmath>

namespace ostrel {

QString sessionTokenForm(qint64 tokens) {
    // Examples: 999 stays "999", 1500 becomes "1.5k" and 12345 becomes "12k".
    if (tokens < 1000) return QString::number(tokens);
    const double thousands = double(tokens) / 1000.0;
    if (thousands < 10) return QString::number(thousands, 'f', 1) + QLatin1Char('k');
    return QString::number(std::llround(thousands)) + QLatin1Char('k');
}

std::optional<QString> composeSessionReport(const QList<SessionReportEntry>& entries,
                                            const MachineChannelReportCopy& copy) {
    if (entries.isEmpty()) return std::nullopt;
    QStringList lines = {copy.header(int(entries.size())), QString()};
    for (const SessionReportEntry& entry : entries) {
        // A session without turns still counts in the header's total.
        if (!entry.stats || entry.stats->turns == 0) {
            lines.append(copy.noStats(entry.label));
            continue;
        }
        const SessionStats& stats = *entry.stats;
        const std::optional<std::chrono::milliseconds> elapsed = stats.elapsed();
        QString rate = QStringLiteral("\u2014");
        // Below one minute the dash stays, since dividing by a fraction of a minute would blow up
        // a short session's rate. An output of 3000 tokens in 120000 ms is 1500 per minute, shown
        // as "1.5k".
        if (elapsed && *elapsed >= std::chrono::seconds(60)) {
            const double perMinute = double(stats.output) / (double(elapsed->count()) / 60000.0);
            rate = sessionTokenForm(std::llround(perMinute));
        }
        lines.append(copy.line(entry.label, copy.durationWords(elapsed.value_or(std::chrono::milliseconds(0))),
                               int(stats.turns), sessionTokenForm(stats.output), rate, sessionTokenForm(stats.context)));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace ostrel
