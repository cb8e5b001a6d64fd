#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets.h"

#include "app/framework/json/json.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

const QString kAgentsFolder = QStringLiteral("agents");
const QString kGroupsFolder = QStringLiteral("groups");

QString ownerAssetLines(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) text += line + QLatin1Char('\n');
    return text;
}

}  // namespace

QString toWire(OwnerPromptKind kind) {
    return kind == OwnerPromptKind::agentBehavior ? QStringLiteral("agentBehavior") : QStringLiteral("groupDescription");
}

std::optional<OwnerPromptKind> ownerPromptKindFromWire(const QString& wire) {
    if (wire == QLatin1String("agentBehavior")) return OwnerPromptKind::agentBehavior;
    if (wire == QLatin1String("groupDescription")) return OwnerPromptKind::groupDescription;
    return std::nullopt;
}

const OwnerMirrorEntry* OwnerMirrorManifest::find(const QString& path) const {
    for (const auto& [key, entry] : files)
        if (key == path) return &entry;
    return nullptr;
}

void OwnerMirrorManifest::set(const QString& path, OwnerMirrorEntry entry) {
    for (auto& [key, existing] : files) {
        if (key != path) continue;
        existing = std::move(entry);
        return;
    }
    files.append({path, std::move(entry)});
}

QByteArray OwnerMirrorManifest::encode() const {
    Json entries = Json::object();
    for (const auto& [path, entry] : files) {
        entries[path.toStdString()] = Json{{"kind", toWire(entry.kind)},
                                           {"id", entry.id},
                                           {"title", entry.title},
                                           {"read_only", entry.readOnly},
                                           {"baseline", entry.baseline}};
    }
    return dumpJson(Json{{"version", 1}, {"files", std::move(entries)}});
}

OwnerMirrorManifest OwnerMirrorManifest::decode(const std::optional<QByteArray>& text) {
    OwnerMirrorManifest manifest;
    if (!text) return manifest;
    const std::optional<Json> root = parseJsonObject(*text);
    const Json* files = root ? jsonObject(*root, "files") : nullptr;
    if (!files) return manifest;
    static const QRegularExpression keyPattern(QStringLiteral("^(agents|groups)/[A-Za-z0-9_-]+\\.md\\z"));
    for (auto it = files->begin(); it != files->end(); ++it) {
        const QString path = QString::fromStdString(it.key());
        if (!keyPattern.match(path).hasMatch() || !it->is_object()) continue;
        const std::optional<OwnerPromptKind> kind = ownerPromptKindFromWire(jsonString(*it, "kind"));
        const QString id = jsonString(*it, "id");
        if (!kind || id.isEmpty()) continue;
        manifest.set(path, OwnerMirrorEntry{*kind, id, jsonString(*it, "title"), jsonBool(*it, "read_only"),
                                            jsonString(*it, "baseline")});
    }
    return manifest;
}

bool isSafeAssetSegment(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+\\z"));
    return pattern.match(id).hasMatch();
}

std::optional<QString> ownerMirrorPath(OwnerPromptKind kind, const QString& id) {
    if (!isSafeAssetSegment(id)) return std::nullopt;
    return (kind == OwnerPromptKind::agentBehavior ? kAgentsFolder : kGroupsFolder) + QLatin1Char('/') + id +
           QStringLiteral(".md");
}

std::optional<QString> transcriptFileName(const QString& conversationId, const QDateTime& localTime) {
    if (!isSafeAssetSegment(conversationId)) return std::nullopt;
    return conversationId + QLatin1Char('-') + localTime.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".md");
}

QString ownerHeadSafe(const QString& text) {
    QString safe = text;
    safe.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return safe.replace(QStringLiteral("-->"), QStringLiteral("--"));
}

QString trimTrailingWhitespace(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

QString renderTranscriptExport(const OwnerTranscriptExport& exported, const QString& conversationId, int days,
                               const QString& exportedAtIso) {
    QStringList lines = {
        QStringLiteral("<!-- Ostrel transcript export \u00B7 ") + ownerHeadSafe(exported.title) + QStringLiteral(" (") +
            ownerHeadSafe(conversationId) + QStringLiteral(") \u00B7 last ") + QString::number(days) +
            (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days")),
        QStringLiteral("     Exported ") + exportedAtIso +
            QStringLiteral(" with your partner's approval, for prompt-tuning work."),
        QStringLiteral("     Privacy boundary: what you read here stays in this work \u2014 never quote it or carry"),
        QStringLiteral("     private detail into other conversations. -->"),
        QString(),
    };
    if (exported.capped) {
        lines += QStringLiteral("(Only the most recent 2000 messages of this window are included \u2014 the "
                                "conversation has more.)");
        lines += QString();
    }
    if (exported.lines.isEmpty())
        lines += QStringLiteral("(No messages in this window.)");
    else
        lines += exported.lines;
    return ownerAssetLines(lines);
}

QString renderPromptMirror(const OwnerPromptAsset& asset) {
    QStringList lines = {
        QStringLiteral("<!-- Ostrel prompt mirror \u00B7 ") + (asset.kind == OwnerPromptKind::agentBehavior
                                                                    ? QStringLiteral("agent behavior")
                                                                    : QStringLiteral("group description")),
        QStringLiteral("     name: ") + ownerHeadSafe(asset.title),
        QStringLiteral("     id: ") + ownerHeadSafe(asset.id),
        asset.readOnly ? QStringLiteral("     READ-ONLY: your partner is not the owner of this group, so the platform "
                                        "will refuse a write. Read it for context; do not edit.")
                       : QStringLiteral("     Edit the body below, then call submit_prompts. Nothing takes effect until "
                                        "your partner approves each change on a card."),
        QStringLiteral("     Lines of this comment are not part of the prompt. -->"),
        QString(),
    };
    const QString body = trimTrailingWhitespace(asset.body);
    if (!body.isEmpty()) lines += body;
    return ownerAssetLines(lines);
}

QString parseMirrorBody(const QString& text) {
    QString body = text;
    const qsizetype close = body.indexOf(QStringLiteral("-->"));
    if (body.startsWith(QStringLiteral("<!--")) && close >= 0) body = body.mid(close + 3);
    static const QRegularExpression leadingBreaks(QStringLiteral("^[ \\t]*\\r?\\n+"));
    body.remove(leadingBreaks);
    return trimTrailingWhitespace(body);
}

}  // namespace ostrel
