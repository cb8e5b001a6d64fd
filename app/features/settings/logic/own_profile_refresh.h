#pragma once

// After the user changed their own name or picture: the places that show them read them again,
// so the rail, the chat list and open chats show the change at once.
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// Refreshes the session's user, drops the cached profile and peer of the signed-in user, and
/// reloads the chat list. Failures are left to the caller.
QCoro::Task<void> refreshOwnProfileEverywhere(ProviderContainer& container);

}  // namespace ostrel
