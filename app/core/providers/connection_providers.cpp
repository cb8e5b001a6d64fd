/*
 * Derives two values from wsProvider, which is named only inside the lambdas and so is not needed
 * when these globals are initialised.
 */
#include "app/core/providers/connection_providers.h"

#include "app/core/providers/ws_provider.h"

namespace ostrel {

const Provider<WsConnState> wsConnStateProvider{QStringLiteral("wsConnStateProvider"),
                                                [](Ref& ref) { return ref.watch(wsProvider).state(); }};

const Provider<WsNotifier*> wsSendApiProvider{QStringLiteral("wsSendApiProvider"),
                                              [](Ref& ref) { return &ref.watch(wsProvider); }};

}  // namespace ostrel
