#pragma once

// The terminal sessions that registered with the machine channel, which of them are live, and how
// they are named in texts for the owner. Never saved: a session becomes known again when it next
// registers.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ostrel {

class Clock;

struct PresentSession {
    /// Eight characters of sessionStableId(pid|cwd|scope).
    QString id;
    qint64 pid = 0;
    QString cwd;
    std::optional<QString> hostSessionId;
    std::optional<QString> host;
    /// The agent label the session registered under.
    QString scope;
    /// Local time.
    QDateTime lastSeen;

    /// The last folder name of the working directory, or the directory text itself.
    QString label() const;

    friend bool operator==(const PresentSession&, const PresentSession&) = default;
};

class SessionPresence {
public:
    /// A session not seen for this long is no longer alive.
    static constexpr qint64 kAliveWindowMs = 30LL * 60 * 1000;

    using LivenessCheck = std::function<bool(const QString& pid)>;

    /// `isRunning` defaults to ProcessLiveness::isRunning.
    explicit SessionPresence(const Clock& clock, LivenessCheck isRunning = {});

    /// The session's id. The same pid, cwd and scope refresh the known session; the same pid with
    /// another cwd or scope replaces it.
    QString registerSession(const QString& cwd, const std::optional<QString>& host,
                            const std::optional<QString>& hostSessionId, qint64 pid, const QString& scope);
    /// False when there is no such session.
    bool touch(const QString& id);
    std::optional<PresentSession> byId(const QString& id) const;
    std::optional<QString> scopeOf(const QString& id) const;
    /// Drops the sessions not seen for 30 minutes and returns the rest, in registration order.
    QList<PresentSession> alive();
    /// The alive sessions whose process still runs (the others are dropped), in registration
    /// order, only those of `scope` when one is given.
    QList<PresentSession> live(const std::optional<QString>& scope = std::nullopt);

private:
    const Clock& m_clock;
    LivenessCheck m_isRunning;
    /// Registration order.
    QList<PresentSession> m_sessions;
};

/// 64-bit FNV-1a over the UTF-16 code units, its eight lowest 5-bit groups (lowest first) in the
/// alphabet "0123456789abcdefghjkmnpqrstvwxyz". Stable across restarts.
QString sessionStableId(const QString& text);

/// "#" + the first four characters of the id; "" for an empty id.
QString sessionShortCode(const QString& id);

/// One display label per session, in order: a label shared by several sessions gets
/// " · " + the session's detail, or else " " + its short code.
QStringList disambiguateSessionLabels(const QList<PresentSession>& sessions,
                                      const std::function<QString(const PresentSession&)>& detailOf);

}  // namespace ostrel
