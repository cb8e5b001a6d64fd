/*
 * Translates the archive's manifest, conversation list and message records between JSON and
 * structs, and derives or checks the names used with them. Reading is lenient: a few identifying
 * fields are required and their absence gives no value, while other missing or mistyped fields
 * fall back to defaults. The toJson and fromJson of a struct share their key names, which
 * therefore have to change together. The remaining functions compute their result from their
 * arguments alone.
 */
#include "app/features/chat_archive/data/archive_format.h"

#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/json/json.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

/// An integer read leniently: an integer as it is, a fraction truncated toward zero, a decimal
/// string parsed; anything else is absent.
std::optional<qint64> lenientInt(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Converting a double outside the range of qint64 is undefined behaviour, so values from
        // 9.2e18 on, just below the maximum of about 9.22e18, are refused along with infinities
        // and NaN. Within the range -2.7 becomes -2.
        if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::nullopt;
        return qint64(std::trunc(value));
    }
    if (it->is_string()) {
        bool ok = false;
        // The whole trimmed text must be an integer: " 42 " gives 42, while "4.5" fails and counts
        // as absent.
        const qint64 value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

// Absent and not a string are the same to the caller, but an empty string is returned as a value.
// Callers that need content test for that themselves.
std::optional<QString> stringAt(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString lastChars(const QString& text, qsizetype count) { return text.size() <= count ? text : text.right(count); }

}  // namespace

QString toWire(ArchiveScope scope) {
    switch (scope) {
    case ArchiveScope::all:
        return QStringLiteral("all");
    case ArchiveScope::selection:
        return QStringLiteral("selection");
    case ArchiveScope::single:
        return QStringLiteral("single");
    }
    // Reached only by a value outside the enumerators; it matches the fallback in
    // archiveScopeFromWire.
    return QStringLiteral("selection");
}

// Unknown or empty names become `selection`, so a manifest with a missing scope can still be read.
ArchiveScope archiveScopeFromWire(const QString& name) {
    if (name == QLatin1String("all")) return ArchiveScope::all;
    if (name == QLatin1String("single")) return ArchiveScope::single;
    return ArchiveScope::selection;
}

// The test for one comes first, so 1 chosen of 1 listed is `single`, not `all`. 3 of 3 is `all`
// and 2 of 5 is `selection`. With nothing listed, the count cannot prove that everything was
// chosen, so 2 of 0 is `selection`.
ArchiveScope archiveScopeOf(qint64 selectedCount, qint64 listedCount) {
    if (selectedCount == 1) return ArchiveScope::single;
    if (listedCount > 0 && selectedCount >= listedCount) return ArchiveScope::all;
    return ArchiveScope::selection;
}

Json ArchiveManifest::toJson() const {
    Json json = Json::object();
    json["format_version"] = formatVersion;
    json["app_version"] = appVersion;
    json["owner_user_id"] = ownerUserId;
    json["exported_at"] = exportedAt;
    json["scope"] = toWire(scope);
    json["conversation_count"] = conversationCount;
    json["message_count"] = messageCount;
    json["first_emitted_at"] = firstEmittedAt;
    json["last_emitted_at"] = lastEmittedAt;
    Json media = Json::object();
    media["included"] = mediaIncluded;
    media["expired"] = mediaExpired;
    json["media"] = std::move(media);
    return json;
}

// Only the format version and an owner that is not empty are required. The version is passed on as
// read and not compared with a supported one here. Counts and times that are missing or unreadable
// become 0.
std::optional<ArchiveManifest> ArchiveManifest::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const std::optional<qint64> version = lenientInt(json, "format_version");
    const std::optional<QString> owner = stringAt(json, "owner_user_id");
    if (!version || !owner || owner->isEmpty()) return std::nullopt;
    ArchiveManifest manifest;
    manifest.formatVersion = *version;
    manifest.ownerUserId = *owner;
    manifest.appVersion = stringAt(json, "app_version").value_or(QString());
    manifest.exportedAt = lenientInt(json, "exported_at").value_or(0);
    manifest.scope = archiveScopeFromWire(stringAt(json, "scope").value_or(QString()));
    manifest.conversationCount = lenientInt(json, "conversation_count").value_or(0);
    manifest.messageCount = lenientInt(json, "message_count").value_or(0);
    manifest.firstEmittedAt = lenientInt(json, "first_emitted_at").value_or(0);
    manifest.lastEmittedAt = lenientInt(json, "last_emitted_at").value_or(0);
    // If "media" is missing or is not an object, both media counts keep the struct's defaults.
    if (const auto media = json.find("media"); media != json.end() && media->is_object()) {
        manifest.mediaIncluded = lenientInt(*media, "included").value_or(0);
        manifest.mediaExpired = lenientInt(*media, "expired").value_or(0);
    }
    return manifest;
}

Json ArchiveConversationEntry::toJson() const {
    Json json = Json::object();
    json["chat_id"] = chatId;
    json["type"] = type;
    json["title"] = title;
    json["avatar_url"] = avatarUrl;
    json["message_count"] = messageCount;
    json["first_emitted_at"] = firstEmittedAt;
    json["last_emitted_at"] = lastEmittedAt;
    return json;
}

// The chat id is the one required field, since nothing else identifies the conversation. A missing
// type is taken as "direct".
std::optional<ArchiveConversationEntry> ArchiveConversationEntry::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const std::optional<QString> chatId = stringAt(json, "chat_id");
    if (!chatId || chatId->isEmpty()) return std::nullopt;
    ArchiveConversationEntry entry;
    entry.chatId = *chatId;
    entry.type = stringAt(json, "type").value_or(QStringLiteral("direct"));
    entry.title = stringAt(json, "title").value_or(QString());
    entry.avatarUrl = stringAt(json, "avatar_url").value_or(QString());
    entry.messageCount = lenientInt(json, "message_count").value_or(0);
    entry.firstEmittedAt = lenientInt(json, "first_emitted_at").value_or(0);
    entry.lastEmittedAt = lenientInt(json, "last_emitted_at").value_or(0);
    return entry;
}

QString encodeArchiveConversations(const QList<ArchiveConversationEntry>& entries) {
    Json array = Json::array();
    for (const ArchiveConversationEntry& entry : entries) array.push_back(entry.toJson());
    return dumpJsonString(array);
}

// Text that is not a JSON array gives an empty list, just as an empty array does. Unusable items
// are left out and the rest keep their order: of three items whose second has no chat_id, the
// first and third remain.
QList<ArchiveConversationEntry> decodeArchiveConversations(const QString& text) {
    QList<ArchiveConversationEntry> out;
    const std::optional<Json> json = parseJson(text.toUtf8());
    if (!json || !json->is_array()) return out;
    for (const Json& item : *json) {
        if (std::optional<ArchiveConversationEntry> entry = ArchiveConversationEntry::fromJson(item)) out.push_back(*entry);
    }
    return out;
}

// Handles each line on its own. Trimming also removes the carriage return of a CRLF ending. A
// blank line, a line that is not a JSON object and a record that HistorySyncMessage::fromJson
// rejects by throwing all give no value, so the caller can go on with the next line.
std::optional<HistorySyncMessage> decodeArchiveRecordLine(QByteArrayView line) {
    const QByteArray trimmed = line.toByteArray().trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    std::optional<Json> json = parseJsonObject(trimmed);
    if (!json) return std::nullopt;
    try {
        return HistorySyncMessage::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty user id matches no archive, not even a manifest whose owner is empty too.
bool archiveBelongsTo(const ArchiveManifest& manifest, const QString& userId) {
    return !userId.isEmpty() && userId == manifest.ownerUserId;
}

// Keeps only ASCII letters and digits, then takes the last four in lower case: "user-AB_12" is
// reduced to "userAB12" and gives "ab12". A shorter remainder is returned whole, and an id with no
// such character gives "unknown".
QString accountTail(const QString& userId) {
    QString kept;
    for (const QChar c : userId) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) kept += c;
    }
    if (kept.isEmpty()) return QStringLiteral("unknown");
    return lastChars(kept, 4).toLower();
}

// Takes the subtype up to the first semicolon, plus or space: "image/svg+xml; charset=utf-8" gives
// ".svg" and "image/jpeg" gives ".jpeg". Without a slash, or with nothing after it, the result is
// empty.
QString archiveMimeExtension(const QString& mime) {
    const QString type = mime.trimmed().toLower();
    const qsizetype slash = type.indexOf(QLatin1Char('/'));
    if (slash < 0 || slash == type.size() - 1) return {};
    QString rest = type.mid(slash + 1);
    qsizetype cut = -1;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (c == QLatin1Char(';') || c == QLatin1Char('+') || c == QLatin1Char(' ')) {
            cut = i;
            break;
        }
    }
    // A cut at position 0 is not applied; for "image/+xml" the text stays "+xml" and the pattern
    // below rejects it.
    if (cut > 0) rest = rest.left(cut);
    // Subtypes longer than eight characters give no extension at all, not a shortened one.
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.-]{1,8}$"));
    if (rest.isEmpty() || !allowed.match(rest).hasMatch()) return {};
    return QLatin1Char('.') + rest;
}

// The fragment's own name wins once trimmed. Otherwise one is composed: kind "image", message id
// "msg-0042ab" and type "image/png" give "image-0042ab.png". An unusable type just leaves off the
// extension.
QString archiveMediaFileName(const MediaFragment& fragment, const QString& messageId) {
    const QString own = fragment.name.value_or(QString()).trimmed();
    if (!own.isEmpty()) return own;
    return fragment.kind + QLatin1Char('-') + lastChars(messageId, 6) + archiveMimeExtension(fragment.mime.value_or(QString()));
}

// Lists what is allowed: ASCII letters, digits, underscore and hyphen. "a-1_B" passes, while
// "a.b", "a/b" and letters outside ASCII fail. As dots are excluded, "." and ".." cannot pass
// either.
bool isSafeArchiveChatId(const QString& chatId) {
    if (chatId.isEmpty()) return false;
    for (const QChar c : chatId) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

// Unlike the chat id check, this lists what is forbidden, so spaces and letters of other scripts
// stay usable: "photo 1.png" passes. The two directory names, control characters, both kinds of
// slash and the colon, which marks drives on Windows, are refused.
bool isPlainArchiveFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\' || u == ':') return false;
    }
    return true;
}

}  // namespace ostrel
