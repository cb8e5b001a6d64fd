#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>
#include <utility>

namespace ostrel {

/// One agent's table of the session chains: non-empty keys to non-empty values, in file order.
struct SessionChain {
    QString agentId;
    QList<std::pair<QString, QString>> entries;
    friend bool operator==(const SessionChain&, const SessionChain&) = default;
};
using SessionChains = QList<SessionChain>;

/// The session chains left in "local_agent_sessions.json" of the application support folder by
/// earlier runs. Nothing adds to them; the runtime purges an agent's table when it stops the
/// agent. Rewrites take turns in this store's own queue; a rewrite that fails is logged and
/// dropped. A file that does not decode holds no
/// chains, so it is never rewritten.
class SessionChainStore {
public:
    /// `path` empty means "local_agent_sessions.json" in AppPaths::supportDir().
    explicit SessionChainStore(QString path = {});
    ~SessionChainStore();

    QString path() const;
    /// Drops the agent's table and rewrites the file; writes nothing when it had none.
    QCoro::Task<void> purge(QString agentId);

    static QByteArray encode(const SessionChains& chains);
    /// Never fails: what does not fit is skipped, a file that does not decode gives no chains.
    static SessionChains decode(const QByteArray& text);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
