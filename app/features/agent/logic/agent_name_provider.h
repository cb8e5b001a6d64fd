#pragma once

// The display name of an agent account by its agent id, for the places that name the agent that
// asked for something rather than the chat they asked in.
#include "app/framework/state/future_provider.h"

#include <QString>

namespace ostrel {

/// The agent's nickname from the service; empty for an empty id or an agent without one.
extern const FutureProviderFamily<QString, QString> agentNameProvider;

}  // namespace ostrel
