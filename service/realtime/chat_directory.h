#pragma once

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

    std::optional<ChatInfo> find(const QString& chatId);

    /// The direct chat of the two users, created when they have none. Throws ServiceError for an
    /// empty id or a user paired with themself.
    QString ensureDirectChat(const QString& userA, const QString& userB);

private:
    ServiceStore& m_store;
    const Clock& m_clock;
};

/// Reads the development setting of direct chats: "usr_a:usr_b,usr_a:usr_c" (spaces around the
/// separators allowed). nullopt when any pair is not two different, non-empty user ids.
std::optional<QList<QPair<QString, QString>>> parseDirectChatPairs(const QString& text);

}  // namespace ostrel::service
