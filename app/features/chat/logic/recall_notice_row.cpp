#include "app/features/chat/logic/recall_notice_row.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {
const QString kNoticeKind = QStringLiteral("recall_notice");
}

QString recallNoticeRowId(const QString& messageId) { return QStringLiteral("rn:") + messageId; }

Message buildRecallNoticeRow(const QString& chatId, qint64 emittedAt, const QString& messageId, qint64 recalledAt,
                             const QString& senderId, const std::optional<QString>& text) {
    Json metadata = {{"kind", kNoticeKind}, {"recalled_at", recalledAt}};
    if (text) metadata["text"] = *text;
    Message row;
    row.id = recallNoticeRowId(messageId);
    row.chatId = chatId;
    row.senderId = senderId;
    row.emittedAt = emittedAt;
    row.localStatus = LocalStatus::sent;
    row.metadata = JsonValue(std::move(metadata));
    return row;
}

bool isRecallNoticeRow(const Message& message) { return message.metaKind() == kNoticeKind; }

std::optional<QString> recallNoticeText(const Message& message) {
    if (!message.metadata) return std::nullopt;
    return jsonOptString(message.metadata->get(), "text");
}

qint64 recallNoticeRecalledAt(const Message& message) {
    if (!message.metadata) return 0;
    const Json& meta = message.metadata->get();
    if (!meta.is_object()) return 0;
    const auto it = meta.find("recalled_at");
    if (it == meta.end() || !it->is_number_integer()) return 0;
    return it->get<qint64>();
}

}  // namespace ostrel
