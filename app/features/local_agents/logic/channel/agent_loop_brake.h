#pragma once

#include <QHash>
#include <QString>

namespace ostrel {

/// Stops two local agents from waking each other in a chat forever: per chat, the turns woken by
/// a local agent in a row; the fourth in a row is refused until a person wakes the chat.
class AgentLoopBrake {
public:
    static constexpr int limit = 3;

    /// Whether a turn woken in `chatId` by a user may run; `fromLocalAgent` says whether that user
    /// is one of the local agents of this computer.
    bool admit(const QString& chatId, bool fromLocalAgent) {
        if (!fromLocalAgent) {
            m_counts.remove(chatId);
            return true;
        }
        int& count = m_counts[chatId];
        ++count;
        return count <= limit;
    }

private:
    QHash<QString, int> m_counts;
};

}  // namespace ostrel
