#pragma once

// Running one turn of a local agent: typing, the activity record, the tool surface lent for the
// turn, the prompt's notices, the host run itself, and what the chat is told afterwards (the
// reply, a failure, a repair report for a declared service, an advisory). Whatever happens, the
// turn ends with its grant revoked, typing stopped and its activity record closed.
#include "app/features/local_agents/logic/channel/turn_seams.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/framework/async/alive.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

/// What the turns of one connection share of its tool server: the server, started once by the
/// first turn that needs it, the standing listing token, the page-read counter and the tool
/// actions.
class TurnToolBox {
public:
    TurnToolBox(std::unique_ptr<TurnToolServer> server, TurnToolActions actions, TurnPageReaderFactory pageReaders);
    ~TurnToolBox();
    TurnToolBox(const TurnToolBox&) = delete;
    TurnToolBox& operator=(const TurnToolBox&) = delete;

    TurnToolServer& server() { return *m_server; }
    const TurnToolActions& actions() const { return m_actions; }
    /// Starts the server on the first call; later callers wait for that same start. False when it
    /// did not start.
    QCoro::Task<bool> ensureStarted();
    /// Minted and granted for listing on first use; lives as long as the server.
    QString listingToken();
    /// 1 for the connection's first page read, then 2, ...
    int nextPageRead() { return ++m_pageReads; }
    std::shared_ptr<TurnPageReader> pageReaderFor(TurnEnvironment& env, const McpTurnScope& scope) const;
    /// Closes a started server; it is not started again.
    void close();

private:
    std::unique_ptr<TurnToolServer> m_server;
    TurnToolActions m_actions;
    TurnPageReaderFactory m_pageReaders;
    std::optional<SharedCompletion<bool>> m_start;
    std::optional<QString> m_listingToken;
    int m_pageReads = 0;
    bool m_closed = false;
    AliveFlag m_alive;
};

/// The turn body every connection runs: one host run (two when the host reports a stale browser
/// denial) and its outcome in the chat.
QCoro::Task<void> runHost(TurnEnvironment& env, TurnSpec plan, std::shared_ptr<InFlightTurn> inFlight);

}  // namespace ostrel
