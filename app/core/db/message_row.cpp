/*
 * Maps a stored row to a Message and back in two stages. Reading takes the columns by position
 * into a MessageRow, then decodes their JSON text into fragments, mentions, reply and metadata;
 * writing runs the same steps in reverse. The select list and the row reader depend on one shared
 * column order. Metadata is decoded before the body, because it can point media fragments to local
 * files, and such a path must pass a folder check before it is used.
 */
#include "app/core/db/message_row.h"

#include "app/core/db/sql_conn.h"
#include "app/core/models/format_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"

#include <QDir>

namespace ostrel {

namespace {

// The error names the column but does not carry the stored text. Callers test optional columns for
// presence before they decode them.
Json decodeStored(const QString& text, const char* column) {
    auto json = parseJson(text.toUtf8());
    if (!json) throw FormatException(QStringLiteral("messages.%1 is not JSON").arg(QLatin1String(column)));
    return std::move(*json);
}

// Compares text only, so the path must already be cleaned. The slash added to the root ends the
// match at a folder boundary: for the folder /a/Downloads, /a/Downloads/x.jpg is inside and
// /a/Downloads-old/x.jpg is not.
bool isInside(const QString& cleanPath, const QString& folder) {
    // Without this test an empty folder would give the root "/", which every absolute Unix path
    // starts with.
    if (folder.isEmpty()) return false;
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    return cleanPath.startsWith(root);
}

/// Only files in the folders archive restores write to may stand in for a fragment's URL.
bool isAllowedLocalCopy(const QString& path) {
    if (!QDir::isAbsolutePath(path)) return false;
    // Cleaning resolves ".." before the comparison: /a/Downloads/../b.txt becomes /a/b.txt, which
    // is not inside /a/Downloads.
    const QString clean = QDir::cleanPath(path);
    return isInside(clean, AppPaths::downloadsDir()) || isInside(clean, AppPaths::supportDir());
}

// The keys are positions in the whole fragment list, written as decimal text: with a text first
// and an image second, the image's copy is found under "1". A fragment without an entry or with a
// refused path keeps its URL.
QList<Fragment> withArchivedMedia(QList<Fragment> fragments, const std::optional<JsonValue>& metadata) {
    if (!metadata || !metadata->isObject()) return fragments;
    const Json* archived = jsonObject(metadata->get(), "archived_media");
    if (!archived || archived->empty()) return fragments;
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const MediaFragment* media = fragments[i].as<MediaFragment>();
        if (!media) continue;
        const QString path = jsonString(*archived, QString::number(i).toStdString());
        if (path.isEmpty() || !isAllowedLocalCopy(path)) continue;
        // Edited as a copy, because the assignment below replaces the fragment that `media` points
        // into.
        MediaFragment local = *media;
        local.url.clear();
        local.localPath = path;
        fragments[i] = Fragment(std::move(local));
    }
    return fragments;
}

}  // namespace

// MessageRow::read addresses these columns by number, so a name added or moved here needs the same
// change there.
const QString& messageRowColumns() {
    static const QString columns = QStringLiteral(
        "id, chat_id, sender_id, sender_display_name, emitted_at, mode, body_json, mentions_json, reply_json, "
        "client_msg_id, metadata_json, revoked");
    return columns;
}

MessageRow MessageRow::read(const SqlRow& row) {
    MessageRow r;
    r.id = row.text(0);
    r.chatId = row.text(1);
    r.senderId = row.text(2);
    r.senderDisplayName = row.optText(3);
    r.emittedAt = row.integer(4);
    r.mode = row.text(5);
    r.bodyJson = row.text(6);
    r.mentionsJson = row.optText(7);
    r.replyJson = row.optText(8);
    r.clientMsgId = row.optText(9);
    r.metadataJson = row.optText(10);
    r.revoked = row.boolean(11);
    return r;
}

MessageRow toMessageRow(const Message& message) {
    MessageRow row;
    row.id = message.id;
    row.chatId = message.chatId;
    row.senderId = message.senderId;
    row.senderDisplayName = message.senderDisplayName;
    row.emittedAt = message.emittedAt;
    row.mode = toWire(message.mode);
    row.bodyJson = dumpJsonString(fragmentsToJson(message.fragments));
    // An empty list leaves the column absent instead of storing "[]". Each mention is wrapped in a
    // Fragment so that fragmentsFromJson can read it back.
    if (!message.mentions.isEmpty()) {
        Json mentions = Json::array();
        for (const MentionFragment& mention : message.mentions) mentions.push_back(Fragment(mention).toJson());
        row.mentionsJson = dumpJsonString(mentions);
    }
    if (message.replyTo) row.replyJson = dumpJsonString(message.replyTo->toJson());
    row.clientMsgId = message.clientMsgId;
    if (message.metadata) row.metadataJson = dumpJsonString(message.metadata->get());
    return row;
}

Message fromRow(const MessageRow& row) {
    Message message;
    if (row.metadataJson) {
        Json metadata = decodeStored(*row.metadataJson, "metadata_json");
        // Valid JSON that is not an object is dropped without an error, while text that is not
        // JSON has already thrown.
        if (metadata.is_object()) message.metadata = JsonValue(std::move(metadata));
    }
    message.fragments = withArchivedMedia(fragmentsFromJson(decodeStored(row.bodyJson, "body_json")), message.metadata);
    if (row.mentionsJson) {
        for (const Fragment& fragment : fragmentsFromJson(decodeStored(*row.mentionsJson, "mentions_json"))) {
            if (const auto* mention = fragment.as<MentionFragment>()) message.mentions.push_back(*mention);
        }
    }
    if (row.replyJson) message.replyTo = ReplyRef::fromJson(decodeStored(*row.replyJson, "reply_json"));
    message.id = row.id;
    message.clientMsgId = row.clientMsgId;
    message.chatId = row.chatId;
    message.senderId = row.senderId;
    message.senderDisplayName = row.senderDisplayName;
    message.emittedAt = row.emittedAt;
    message.mode = messageModeFromWire(row.mode);
    message.localStatus = LocalStatus::sent;
    return message;
}

}  // namespace ostrel
