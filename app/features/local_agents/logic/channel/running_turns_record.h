#pragma once

// The turns a local agent is working on, written down while they run, so that a turn the app's
// quit (or a crash) cut short is told to its chat after the next start instead of silently never
// answered. One small file per workspace, in its ostrel folder; entries carry their agent's id.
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

    friend bool operator==(const RunningTurnEntry&, const RunningTurnEntry&) = default;
};

class RunningTurnsRecord {
public:
    explicit RunningTurnsRecord(QString path);

    /// Records a turn before it runs.
    void begin(const RunningTurnEntry& entry);
    /// Forgets a turn that ended, however it ended.
    void end(const QString& agentId, const QString& chatId, const QString& messageId);
    /// The turns of `agentId` that an earlier run left unfinished, removed from the record.
    QList<RunningTurnEntry> takeLeftovers(const QString& agentId);

    /// How the notice names a message: one line, at most 60 characters.
    static QString quoteOf(const QString& text);

private:
    QList<RunningTurnEntry> read() const;
    void write(const QList<RunningTurnEntry>& entries) const;

    QString m_path;
};

}  // namespace ostrel
