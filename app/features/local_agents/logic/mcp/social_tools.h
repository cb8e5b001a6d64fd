#pragma once

// The agent's own social life as tools: moments, friends, its profile and the glimlets it
// registers, all through its own client. What changes its standing passes the service's gate: the
// service may hold it for the owner's approval or refuse it, and the model is told so in plain
// words rather than through a failure.
#include "app/core/models/json_value.h"
#include "app/features/local_agents/logic/mcp/ost_tools.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentSocialApi;

/// The service's codes for an action it holds for the owner, and one the owner forbade.
inline constexpr qint64 kHeldForOwnerCode = 21001;
inline constexpr qint64 kForbiddenByOwnerCode = 21003;

bool isSocialTool(const QString& name);

/// `done` when the action ran; the gate's texts when the service held or refused it; any other
/// failure passes.
QCoro::Task<QString> runGated(QString label, std::function<QCoro::Task<void>()> action, QString done);

/// Carries out one social tool; a name no social tool has is refused.
QCoro::Task<QString> runSocialTool(JsonValue arguments, AgentSocialApi social, QString toolName, ToolPathGuard guard);

/// "YYYY-MM-DD HH:MM" in local time; "time unknown" for 0 or less.
QString formatMomentTime(qint64 ms);

}  // namespace ostrel
