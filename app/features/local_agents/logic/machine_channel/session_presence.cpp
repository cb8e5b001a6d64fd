/*
 * Keeps registered sessions in a list in memory and tells which are still around. Registering or
 * touching a session stamps it with the clock's time. alive() drops entries whose stamp is too old
 * and live() also drops those whose process has ended, so both queries change the list. byId() and
 * scopeOf() do not prune and can still find an expired session. The free functions derive ids and
 * readable labels.
 */
#include "app/features/local_agents/logic/machine_channel/session_presence.h"

#include "app/core/services/local_agent/process_liveness.h"
#include "app/framework/time/clock.h"

#include <QHash>
#include <QRegularExpression>

namespace ostrel {

QString PresentSession::label() const {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Both separators are split on and empty parts skipped: "/work/app/" gives "app", while "/"
    // has no parts and is returned whole.
    const QStringList parts = cwd.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? cwd : parts.last();
}

SessionPresence::SessionPresence(const Clock& clock, LivenessCheck isRunning)
    : m_clock(clock), m_isRunning(isRunning ? std::move(isRunning) : LivenessCheck(&ProcessLiveness::isRunning)) {}

QString SessionPresence::registerSession(const QString& cwd, const std::optional<QString>& host,
                                         const std::optional<QString>& hostSessionId, qint64 pid,
                                         const QString& scope) {
    const QDateTime now = m_clock.now().toLocalTime();
    for (PresentSession& session : m_sessions) {
        // A refresh moves lastSeen alone; host and hostSessionId keep the values of the first
        // registration.
        if (session.pid == pid && session.cwd == cwd && session.scope == scope) {
            session.lastSeen = now;
            return session.id;
        }
    }
    // A pid holds at most one session. If pid 42 moves from /a to /b, the /a entry goes and its
    // old id is no longer found.
    m_sessions.removeIf([&](const PresentSession& session) { return session.pid == pid; });
    const QString id = sessionStableId(QString::number(pid) + QLatin1Char('|') + cwd + QLatin1Char('|') + scope);
    m_sessions.push_back({id, pid, cwd, hostSessionId, host, scope, now});
    return id;
}

bool SessionPresence::touch(const QString& id) {
    for (PresentSession& session : m_sessions) {
        if (session.id == id) {
            session.lastSeen = m_clock.now().toLocalTime();
            return true;
        }
    }
    return false;
}

std::optional<PresentSession> SessionPresence::byId(const QString& id) const {
    for (const PresentSession& session : m_sessions)
        if (session.id == id) return session;
    return std::nullopt;
}

std::optional<QString> SessionPresence::scopeOf(const QString& id) const {
    const std::optional<PresentSession> session = byId(id);
    return session ? std::optional(session->scope) : std::nullopt;
}

QList<PresentSession> SessionPresence::alive() {
    const qint64 cutoffMs = m_clock.nowMs() - kAliveWindowMs;
    // The comparison is strict, so a session seen exactly 30 minutes ago stays.
    m_sessions.removeIf([&](const PresentSession& session) { return session.lastSeen.toMSecsSinceEpoch() < cutoffMs; });
    return m_sessions;
}

QList<PresentSession> SessionPresence::live(const std::optional<QString>& scope) {
    // alive() returns a copy of the list, so removing from m_sessions in the loop does not disturb
    // the iteration.
    for (const PresentSession& session : alive()) {
        if (m_isRunning(QString::number(session.pid))) continue;
        const QString gone = session.id;
        m_sessions.removeIf([&](const PresentSession& s) { return s.id == gone; });
    }
    // Ended sessions of every scope are gone by now; the scope narrows only what is returned.
    QList<PresentSession> result;
    for (const PresentSession& session : m_sessions)
        if (!scope || session.scope == *scope) result.push_back(session);
    return result;
}

QString sessionStableId(const QString& text) {
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar unit : text) {
        // Whole 16-bit units are mixed in, so the result matches byte-wise FNV-1a over UTF-8 for
        // ASCII text only. Changing this changes the ids.
        hash ^= unit.unicode();
        hash *= 0x100000001b3ULL;
    }
    static constexpr char alphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";
    QString id;
    // Each group of 5 bits is an index from 0 to 31 into the 32 characters; 10 gives 'a'. Eight
    // groups use the low 40 bits of the hash.
    for (int group = 0; group < 8; ++group) id += QLatin1Char(alphabet[(hash >> (5 * group)) & 0x1f]);
    return id;
}

QString sessionShortCode(const QString& id) {
    if (id.isEmpty()) return {};
    return QLatin1Char('#') + id.left(4);
}

QStringList disambiguateSessionLabels(const QList<PresentSession>& sessions,
                                      const std::function<QString(const PresentSession&)>& detailOf) {
    QHash<QString, int> counts;
    for (const PresentSession& session : sessions) ++counts[session.label()];
    QStringList labels;
    for (const PresentSession& session : sessions) {
        const QString label = session.label();
        if (counts.value(label) < 2) {
            labels.push_back(label);
            continue;
        }
        // A missing callback or a blank detail falls back to the short code: of two "app"
        // sessions, one may read "app · Fix login" and the other "app #3k9d".
        const QString detail = detailOf ? detailOf(session).trimmed() : QString();
        const QString code = sessionShortCode(session.id);
        if (!detail.isEmpty())
            labels.push_back(label + QStringLiteral(" · ") + detail);
        else if (!code.isEmpty())
            labels.push_back(label + QLatin1Char(' ') + code);
        else
            labels.push_back(label);
    }
    return labels;
}

}  // namespace ostrel
