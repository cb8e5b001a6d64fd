/*
 * Ties one realtime notifier to one user id. Watching the id makes a change of user dispose the
 * old notifier and build another, and the connection itself is started from a microtask after the
 * build.
 */
#include "app/core/providers/ws_provider.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"

namespace ostrel {

const NotifierProvider<WsNotifier> wsProvider{QStringLiteral("wsProvider"), [](Ref& ref) {
                                                  const QString userId = *ref.watch(currentUserIdProvider);
                                                  auto notifier = std::make_unique<WsNotifier>(ref);
                                                  // Ownership moves to the caller on return, so the
                                                  // callbacks below keep a plain pointer to the same
                                                  // object.
                                                  WsNotifier* raw = notifier.get();
                                                  // Disconnecting comes first because it still needs a
                                                  // working notifier; dispose ends its use.
                                                  ref.onDispose([raw] {
                                                      raw->disconnect();
                                                      raw->dispose();
                                                  });
                                                  // Not inside the build: connecting publishes
                                                  // states and reads other providers.
                                                  if (!userId.isEmpty()) {
                                                      postMicrotask(raw, [raw] {
                                                          // Nobody awaits this connect, so the label
                                                          // identifies it if it fails.
                                                          fireAndForget(raw->connect(), QStringLiteral("wsProvider.connect"));
                                                      });
                                                  }
                                                  return notifier;
                                              }};

}  // namespace ostrel
