/*
 * Keeps a bounded history of messages per chat and renders it as text. Position in m_chats is the
 * order of use: add moves a chat to the end, and chats are dropped from the front. Reading through
 * recent does not change that order.
 */
#include "app/features/local_agents/logic/machine_channel/inbound_retention.h"

namespace ostrel {

void InboundRetention::add(RetainedMessage message) {
    QList<RetainedMessage> list;
    const auto it = std::find_if(m_chats.begin(), m_chats.end(), [&](const auto& chat) { return chat.first == message.chatId; });
    if (it != m_chats.end()) {
        // The chat's list is taken out and its entry erased, so that the append below puts the
        // chat at the most recent end.
        list = std::move(it->second);
        m_chats.erase(it);
    }
    // Copied first, because the message is moved into the list on the next line.
    const QString chatId = message.chatId;
    list.push_back(std::move(message));
    while (list.size() > kMaxPerChat) list.removeFirst();
    m_chats.push_back({chatId, std::move(list)});
    while (m_chats.size() > kMaxChats) m_chats.removeFirst();
}

QList<RetainedMessage> InboundRetention::recent(const QString& chatId, int n) const {
    const auto it = std::find_if(m_chats.cbegin(), m_chats.cend(), [&](const auto& chat) { return chat.first == chatId; });
    if (it == m_chats.cend()) return {};
    // With 50 messages kept, n = 0 gives 1 and n = 80 gives 50, so the start position passed to
    // mid is never negative.
    const qsizetype count = std::min<qsizetype>(std::max(n, 1), it->second.size());
    return it->second.mid(it->second.size() - count);
}

QString renderRetained(const QList<RetainedMessage>& messages, const QString& chatLabel) {
    const QString cap = QString::number(InboundRetention::kMaxPerChat);
    if (messages.isEmpty()) {
        return QStringLiteral("EMPTY: nothing retained for ") + chatLabel +
               QStringLiteral(". Retention is in-memory only — it starts when the Ostrel desktop app starts and holds "
                              "at most ") +
               cap +
               QStringLiteral(" recent messages per conversation, so this means no messages arrived while the app has "
                              "been running (or they have already rotated out).");
    }
    QString text = QStringLiteral("Recent messages in ") + chatLabel +
                   QStringLiteral(" (in-memory retention, newest last, at most ") + cap + QStringLiteral(" kept):\n");
    for (const RetainedMessage& message : messages) {
        // Sixteen characters keep the date, hours and minutes: "2024-05-01T09:30:12" becomes
        // "2024-05-01T09:30".
        const QString time = message.receivedAt.toLocalTime().toString(Qt::ISODate).left(16);
        text += QStringLiteral("\n[") + time + QStringLiteral("] ") + message.senderName + QStringLiteral(": ") +
                message.text;
    }
    return text;
}

}  // namespace ostrel
