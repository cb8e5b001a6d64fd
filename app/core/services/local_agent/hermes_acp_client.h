#pragma once

// The Hermes agent's protocol server ("hermes-acp") spoken to as JSON-RPC, one object per line
// over the child's standard input and output. Every turn and every handshake starts its own
// child and kills it at the end; only the agent's session id survives, for a later turn to load.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class Scheduler;

enum class AcpFailure { spawn, authRequired, timeout, other };

struct AcpTurnResult {
    std::optional<QString> text;
    std::optional<QString> sessionId;
    std::optional<QString> stopReason;
    std::optional<AcpFailure> failure;
    std::optional<QString> detail;

    friend bool operator==(const AcpTurnResult&, const AcpTurnResult&) = default;
};

struct AcpHandshake {
    std::optional<QString> version;
    /// The agent offers a sign-in method that does not need a terminal.
    bool nonTerminalAuth = false;
    std::optional<QString> error;

    friend bool operator==(const AcpHandshake&, const AcpHandshake&) = default;
};

struct AcpTurnOptions {
    /// The MCP servers handed to the agent's session.
    QList<Json> mcpServers;
    std::optional<QString> model;
    QString prompt;
    std::optional<QString> resumeSessionId;
    std::chrono::milliseconds timeout{0};
    QString cwd;
    HostActivityCallback onActivity;
    HostApprovalCallback onApproval;
    HostCancelablePublisher onCancelable;
};

class HermesAcpClient {
public:
    static constexpr std::chrono::seconds kHandshakeTimeout{45};

    HermesAcpClient(QString executable, QString hermesHome, std::shared_ptr<Scheduler> scheduler,
                    ProcessBounds bounds = {});

    /// Throws only on unexpected internal errors, after killing the child.
    QCoro::Task<AcpTurnResult> runTurn(AcpTurnOptions options);
    /// Never throws for program problems.
    QCoro::Task<AcpHandshake> handshake(std::chrono::milliseconds bound = kHandshakeTimeout);

    /// The last three non-blank lines, joined by " / ", cut at 200 characters.
    static QString lastLinesOf(const QString& text);

    struct Session;

private:
    QString m_executable;
    QString m_hermesHome;
    std::shared_ptr<Scheduler> m_scheduler;
    ProcessBounds m_bounds;
};

}  // namespace ostrel
