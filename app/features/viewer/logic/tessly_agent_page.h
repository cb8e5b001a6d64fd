#pragma once

// The web console of an agent that has an external agent id. The console page comes later: until
// a factory is installed into tesslyAgentPageProvider, the conversation launcher's console tile
// logs and opens nothing.
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>

class QWidget;

namespace ostrel {

/// Builds the console page for the external agent id, signed in with the access token. The token
/// is handed over as it is, never inside an address or a log line; the caller owns the page.
using TesslyAgentPageFactory = std::function<QWidget*(const QString& agentId, const QString& accessToken)>;

/// Empty until the console page exists.
extern const Provider<TesslyAgentPageFactory> tesslyAgentPageProvider;

}  // namespace ostrel
