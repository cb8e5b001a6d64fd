#pragma once

// The system prompt of a local agent and the notices appended to one turn's prompt. Fixed English
// texts for the agent program; none of them is localised.
#include <QString>

namespace ostrel {

/// The base and presence texts, then the owner's behaviour text and the project persona when
/// either is non-blank.
QString composeSystemPrompt(const QString& behavior, const QString& persona);

/// Where the agent's workspace lies; `root` is printed as passed.
QString renderWorkspaceLocationPrompt(const QString& root);

/// How a declared service is offered its tools; the nickname names this turn's agent.
QString renderDeclaredServiceTurnPrompt(const QString& nickname);

/// The report a failed declared-service turn hands back to the tool that declared it.
QString renderDeclaredServiceRepairPrompt(const QString& runCommand, const QString& detail, const QString& path,
                                          qint64 timeoutSeconds, const QString& workdir);

/// The turn has no tool surface.
QString toolsUnavailablePrompt();

}  // namespace ostrel
