#pragma once

// What an owner's "always allow" may remember. A standing grant covers a whole category (tool +
// the command's first word), so a request whose category would cover far more than the owner saw
// (an outer shell, a chained command) is only ever allowed once.
#include "app/core/models/json_value.h"

#include <QString>
#include <optional>

namespace ostrel {

/// Why an "always allow" cannot become a standing grant.
enum class PersistBlocker { noCategory, shellWrapper, shellMetacharacters };

/// The tool name, or tool name + ":" + the first word of the request's command ("Bash:npm").
QString grantKey(const QString& toolName, const JsonValue& input);

/// The first reason the request's category must not be remembered, or none.
std::optional<PersistBlocker> persistBlocker(const JsonValue& input);

/// The one line that shows the owner what is asked for.
QString describeRequest(const QString& toolName, const JsonValue& input);

/// Why the grant was not remembered, as the agent's program is told it (fixed English).
QString persistBlockerReasonForAgent(PersistBlocker blocker);

}  // namespace ostrel
