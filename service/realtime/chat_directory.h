#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {
class Clock;
}

namespace ostrel::service {

class ServiceStore;

/// A conversation as the realtime endpoint needs it: who receives its frames.
struct ChatInfo {
    QString id;
    /// "direct" or "group".
    QString type;
    QStringList memberIds;
};

/// The conversations and their members. Direct chats between two users are made here (for tests
/// and the development setting) until the REST conversation routes exist.
class ChatDirectory {
public:
    ChatDirectory(ServiceStore& store, const Clock& clock);

    /// Answers from what it read before while the store's conversations are unchanged: every
    /// relayed event and receipt looks its chat up.
    std::optional<ChatInfo> find(const QString& chatId);

    /// The direct chat of the two users, created when they have none. Throws ServiceError for an
    /// empty id or a user paired with themself.
    QString ensureDirectChat(const QString& userA, const QString& userB);

private:
    std::optional<ChatInfo> read(const QString& chatId);

    ServiceStore& m_store;
    const Clock& m_clock;
    /// What find() read, valid while the store's chatsVersion() is m_readVersion.
    QHash<QString, std::optional<ChatInfo>> m_read;
    quint64 m_readVersion = 0;
};

/// Reads the development setting of direct chats: "usr_a:usr_b,usr_a:usr_c" (spaces around the
/// separators allowed). nullopt when any pair is not two different, non-empty user ids.
std::optional<QList<QPair<QString, QString>>> parseDirectChatPairs(const QString& text);

}  // namespace ostrel::service
