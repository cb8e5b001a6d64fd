#pragma once

// One Codex turn through the program's app server: a `codex app-server` child per turn speaking
// JSON-RPC as one object per line, a thread opened or resumed, the turn started, the program's
// approval requests forwarded to the owner, command activity reported, and a cancel action that
// interrupts the turn. Before "turn/start" is sent, any trouble answers none so the caller runs
// the turn with `codex exec`; after it, nothing falls back, since the turn may already have run
// commands.
#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class CodexHost;

class CodexAppServer {
public:
    CodexAppServer(CodexHost& host, QString codexHome, QString executable, std::optional<QString> keepEnvVar,
                   QStringList promptSkills);
    ~CodexAppServer();
    CodexAppServer(const CodexAppServer&) = delete;
    CodexAppServer& operator=(const CodexAppServer&) = delete;

    /// The turn, or none when the server did not start, initialise or open a thread.
    QCoro::Task<std::optional<HostTurn>> run(HostRunRequest request);

    /// The agent's model and effort, the tool surface, then "app-server".
    static QStringList launchArgs(const HostRunRequest& request);
    static QString composeInput(const HostRunRequest& request, const QStringList& promptSkills);
    /// The question for the owner; `item` is the item the request names, when known. Summaries
    /// come from the catalogue of the active locale.
    static HostApprovalRequest approvalRequestOf(const QString& method, const Json& params, const Json* item);
    /// The answer to an approval request.
    static Json approvalResultFor(const QString& method, const Json& params, bool approved);
    static bool isApprovalMethod(const QString& method);
    static std::optional<QString> describeTurnFailure(const Json& params, bool isFailedMethod);
    /// Whether a failed turn's error says the service refused the program's sign-in (an HTTP 401),
    /// which the owner fixes by signing in again.
    static bool isSignedOutFailure(const Json& params);
    static std::optional<HostActivity> activityOf(const QString& method, const Json& item);
    /// The commands of "commandActions" when each occurs in the literal command, one per line.
    static std::optional<QString> innerCommandOf(const Json& x);

    struct State;

private:
    CodexHost& m_host;
    QString m_codexHome;
    QString m_executable;
    std::optional<QString> m_keepEnvVar;
    QStringList m_promptSkills;
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
