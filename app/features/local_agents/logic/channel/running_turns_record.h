#pragma once

// The messages a local agent took on, written down from the moment they are accepted until their
// turn ended, so that a message the app's quit (or a crash) cut short, or left waiting in its
// chat's queue, is told to its chat after the next start instead of silently never answered. One
// small file per workspace, in its ostrel folder; entries carry their agent's id.
#include <QList>
#include <QString>

namespace ostrel {

struct RunningTurnEntry {
    QString agentId;
    QString chatId;
    bool isGroup = false;
    /// The message the turn answers.
    QString messageId;
    /// Its text, as the notice names it.
    QString text;
    /// Still waiting behind another turn of its chat: it never started.
    bool queued = false;
    /// Stopped because the owner signed out, who could not be told then.
    bool stoppedAtSignOut = false;

    friend bool operator==(const RunningTurnEntry&, const RunningTurnEntry&) = default;
};

class RunningTurnsRecord {
public:
    explicit RunningTurnsRecord(QString path);

    /// Records a message that waits for its turn, in the same write forgetting the queued message
    /// `replacedMessageId` of its chat (a group's batch stands for its newest message).
    void queue(const RunningTurnEntry& entry, const QString& replacedMessageId = QString());
    /// Records a turn before it runs; a message recorded as queued is now running.
    void begin(const RunningTurnEntry& entry);
    /// Keeps a turn that the owner's sign-out stopped, to be told after the next start.
    void stoppedAtSignOut(const QString& agentId, const QString& chatId, const QString& messageId);
    /// Forgets a turn that ended, however it ended.
    void end(const QString& agentId, const QString& chatId, const QString& messageId);
    /// The turns of `agentId` that an earlier run left unfinished, removed from the record.
    QList<RunningTurnEntry> takeLeftovers(const QString& agentId);
    /// The queued messages of `agentId`, removed from the record.
    QList<RunningTurnEntry> takeQueued(const QString& agentId);
    /// Puts entries back, for a later start to tell.
    void keep(const QList<RunningTurnEntry>& entries);

    /// How the notice names a message: one line, at most 60 characters.
    static QString quoteOf(const QString& text);

private:
    QList<RunningTurnEntry> read() const;
    void write(const QList<RunningTurnEntry>& entries) const;

    QString m_path;
};

}  // namespace ostrel
