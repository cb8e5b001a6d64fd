#pragma once

// The records two devices of one account exchange to copy chat history, carried as the payload of
// "history.transit" frames. Every record is a JSON object whose first key is "kind"; fromJson
// throws FormatException when a required key is missing or a value has the wrong JSON type.
#include "app/core/models/json_value.h"
#include "app/core/models/message_reaction.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct MessageRow;

namespace historysynckind {
inline const QString request = QStringLiteral("history_sync_request");
inline const QString progress = QStringLiteral("history_sync_progress");
inline const QString message = QStringLiteral("history_sync_message");
inline const QString done = QStringLiteral("history_sync_done");
inline const QString cancel = QStringLiteral("history_sync_cancel");
}  // namespace historysynckind

/// Asks the addressed device for its history. The "since" keys exist in the format but this
/// system always sends them as null and ignores them when pushing.
struct HistorySyncRequest {
    QString requesterDeviceId;
    std::optional<QString> sinceMessageId;
    std::optional<qint64> sinceEmittedAt;

    static HistorySyncRequest fromJson(const Json& json);
    /// Writes both "since" keys, null when absent.
    Json toJson() const;
    friend bool operator==(const HistorySyncRequest&, const HistorySyncRequest&) = default;
};

/// How far a push has come.
struct HistorySyncProgress {
    qint64 pushed = 0;
    qint64 total = 0;
    std::optional<QString> currentChatId;

    static HistorySyncProgress fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const HistorySyncProgress&, const HistorySyncProgress&) = default;
};

/// One stored message on its way to another device of the account.
struct HistorySyncMessage {
    QString chatId;
    QString messageId;
    QString senderId;
    std::optional<QString> senderDisplayName;
    /// Milliseconds since the Unix epoch.
    qint64 emittedAt = 0;
    /// As stored; "thinking" is the thinking mode, anything else the normal one. Read as "text"
    /// when the record has none.
    QString mode = QStringLiteral("text");
    /// The body fragments as their JSON objects (an array).
    JsonValue body;
    /// An array of fragment objects of which only the mention fragments count.
    std::optional<JsonValue> mentions;
    /// The reply reference object.
    std::optional<JsonValue> reply;
    /// A string-keyed object.
    std::optional<JsonValue> metadata;
    /// The newest reaction event of each person on the message, taken-back ones included, so
    /// they reach the other device with it. Written as "reactions" ({"reactor_user_id", "emoji",
    /// "removed", "emitted_at"} each) only when there is one; an element that cannot be read is
    /// left out. Their target and chat are the record's.
    QList<MessageReaction> reactions;

    HistorySyncMessage();
    static HistorySyncMessage fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const HistorySyncMessage&, const HistorySyncMessage&) = default;
};

/// Why a push ended. Written by name; any unknown or missing name reads as complete.
enum class HistorySyncEndReason { complete, cancelled, error };

QString toWire(HistorySyncEndReason reason);
HistorySyncEndReason historySyncEndReasonFromWire(const std::optional<QString>& name);

/// The end of a push.
struct HistorySyncDone {
    qint64 totalPushed = 0;
    HistorySyncEndReason endReason = HistorySyncEndReason::complete;
    std::optional<QString> errorMessage;

    static HistorySyncDone fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const HistorySyncDone&, const HistorySyncDone&) = default;
};

/// Asks the pushing device to stop.
struct HistorySyncCancel {
    static HistorySyncCancel fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const HistorySyncCancel&, const HistorySyncCancel&) = default;
};

/// The record of a stored message row. A body that does not parse (or is null) becomes an empty
/// body; mentions that do not parse are left out, and a reply or metadata that does not parse or
/// is not an object is left out. A body or mention list that parses to something other than an
/// array is a FormatException.
HistorySyncMessage historySyncMessageFromRow(const MessageRow& row);

}  // namespace ostrel
