#pragma once

// The last messages of every chat an agent account can read, kept in memory only for the fetch
// verb. Each machine-channel link owns one.
#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>

namespace ostrel {

struct RetainedMessage {
    QString chatId;
    QString senderName;
    QString text;
    /// Local time of arrival.
    QDateTime receivedAt;

    friend bool operator==(const RetainedMessage&, const RetainedMessage&) = default;
};

class InboundRetention {
public:
    static constexpr int kMaxPerChat = 50;
    static constexpr int kMaxChats = 24;

    /// Appends to the message's chat, which becomes the most recently used; past 24 chats the
    /// least recently used one is forgotten.
    void add(RetainedMessage message);
    /// The last max(n, 1) messages of the chat, oldest first; empty when none.
    QList<RetainedMessage> recent(const QString& chatId, int n) const;

private:
    /// Least recently used first.
    QList<std::pair<QString, QList<RetainedMessage>>> m_chats;
};

/// The fetch verb's answer for a chat.
QString renderRetained(const QList<RetainedMessage>& messages, const QString& chatLabel);

}  // namespace ostrel
