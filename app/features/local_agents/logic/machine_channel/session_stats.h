#pragma once

// Figures of a terminal session taken from the terminal program's own transcript file, which the
// machine channel reads and never writes: how long it ran, its turns, its output, its context size
// and its title. Transcripts reach tens of megabytes and are read for receipts, titles and report
// ticks, so reading happens on a worker and a file read once is not read again until it changes.
#include "app/framework/async/alive.h"

#include <QDateTime>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <optional>
#include <QFuture>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct PresentSession;

struct SessionStats {
    std::optional<QDateTime> first;
    /// The timestamp of the last line that has one, in file order.
    std::optional<QDateTime> last;
    /// One per response: lines repeating a response's usage under the same message id count once.
    qint64 turns = 0;
    qint64 output = 0;
    /// Input, cache-read and cache-creation tokens of the last usage record; 0 before any.
    qint64 context = 0;
    /// The custom title, else the automatic one.
    std::optional<QString> title;

    std::optional<std::chrono::milliseconds> elapsed() const;
    friend bool operator==(const SessionStats&, const SessionStats&) = default;
};

/// The transcript "<id>.jsonl" in one of the program's project folders: under
/// $CLAUDE_CONFIG_DIR/projects when that variable is set, then under $HOME/.claude/projects (at the
/// top of the file system when HOME is unset). None for an id outside the program's id form, so an
/// id from outside never becomes a path elsewhere.
std::optional<QString> findClaudeTranscript(const QString& sessionId,
                                            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

/// Reads the whole transcript, one JSON object per line; lines that do not decode are skipped. The
/// empty statistics when the file cannot be read. Blocks: call it on a worker.
SessionStats readSessionStats(const QString& path);

/// The last activity is at most 10 minutes before `now` (or after it).
bool isActivelyWorking(const std::optional<SessionStats>& stats, const QDateTime& now);

/// Reads transcripts on a worker, remembering each file's statistics by path, size and modification
/// time. Lives on the UI thread.
class SessionStatsReader {
public:
    explicit SessionStatsReader(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    /// The statistics of the file at `path`; a file unchanged since it was last read is not read
    /// again, and a reading still under way is shared.
    QCoro::Task<SessionStats> read(QString path);
    /// None when the session has no program session id or its transcript cannot be found.
    QCoro::Task<std::optional<SessionStats>> readSession(PresentSession session);
    /// For callers that cannot wait: the statistics of the session's last completed reading (none
    /// before any), with a new reading started in the background.
    std::optional<SessionStats> peek(const PresentSession& session);

private:
    struct Reading {
        qint64 size = -1;
        QDateTime modified;
        QFuture<SessionStats> stats;
    };

    QProcessEnvironment m_environment;
    QHash<QString, Reading> m_byPath;
    /// The last statistics read per program session id.
    QHash<QString, SessionStats> m_lastBySession;
    AliveFlag m_alive;
};

}  // namespace ostrel
