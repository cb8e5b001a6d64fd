#include "app/features/chat/logic/slash_candidates.h"

#include "app/framework/json/json.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace ostrel {

Json SlashRecent::toJson() const {
    Json json = Json::object();
    json["cmd"] = cmd;
    json["at"] = at;
    return json;
}

std::optional<SlashRecent> SlashRecent::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const QString cmd = jsonString(json, "cmd");
    if (cmd.isEmpty()) return std::nullopt;
    const auto at = json.find("at");
    return SlashRecent{cmd, at != json.end() && at->is_number_integer() ? at->get<qint64>() : 0};
}

QString SlashCandidate::toString() const {
    return QStringLiteral("SlashCandidate(") + cmd + QStringLiteral(", pinned: ") +
           (pinned ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

std::optional<QString> leadingSlashCommand(const QString& text) {
    static const QRegularExpression command(QStringLiteral("^/[a-z][a-z0-9-]*"));
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace()) ++start;
    const QRegularExpressionMatch match = command.match(QStringView(text).mid(start));
    return match.hasMatch() ? std::optional<QString>(match.captured()) : std::nullopt;
}

QList<SlashCandidate> orderSlashCandidates(const QList<QuickCommand>& quickCommands, const QStringList& pinned,
                                           const QString& query, const QList<SlashRecent>& recents) {
    QHash<QString, SlashCandidate> candidates;
    QStringList quickList;
    for (const QuickCommand& command : quickCommands) {
        if (!command.name.startsWith(QLatin1Char('/')) || command.name.size() <= 1) continue;
        if (candidates.contains(command.name)) continue;
        candidates.insert(command.name, SlashCandidate{command.name, command.content, false});
        quickList.push_back(command.name);
    }
    QHash<QString, qint64> lastUse;
    QStringList recentOrder;
    for (const SlashRecent& recent : recents) {
        if (!candidates.contains(recent.cmd)) candidates.insert(recent.cmd, SlashCandidate{recent.cmd, std::nullopt, false});
        const auto it = lastUse.find(recent.cmd);
        if (it == lastUse.end()) {
            lastUse.insert(recent.cmd, recent.at);
            recentOrder.push_back(recent.cmd);
        } else {
            *it = std::max(*it, recent.at);
        }
    }

    const QString needle = query.trimmed().toLower();
    const auto matches = [&needle](const QString& cmd) {
        return needle.isEmpty() || cmd.mid(1).toLower().startsWith(needle);
    };
    QList<SlashCandidate> ordered;
    QSet<QString> taken;
    const auto take = [&](const QString& cmd, bool asPinned) {
        if (taken.contains(cmd) || !candidates.contains(cmd) || !matches(cmd)) return;
        taken.insert(cmd);
        SlashCandidate candidate = candidates.value(cmd);
        if (asPinned) candidate.pinned = true;
        ordered.push_back(candidate);
    };
    for (const QString& cmd : pinned) take(cmd, true);
    // Stable: recents used at the same instant keep their stored (newest-first) order.
    std::stable_sort(recentOrder.begin(), recentOrder.end(),
                     [&lastUse](const QString& a, const QString& b) { return lastUse.value(a) > lastUse.value(b); });
    for (const QString& cmd : recentOrder) take(cmd, false);
    for (const QString& cmd : quickList) take(cmd, false);
    return ordered;
}

}  // namespace ostrel
