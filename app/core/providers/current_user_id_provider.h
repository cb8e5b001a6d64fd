#pragma once

// The signed-in user's id, on its own: per-user state (the database, its stores, caches) watches
// this rather than the whole sign-in state, so only a change of user rebuilds it.
#include "app/framework/state/state_provider.h"

#include <QString>

namespace ostrel {

/// The signed-in user's id; empty while nobody is signed in. The sign-in state owner keeps it in
/// step through setCurrentUserId().
extern const StateProvider<QString> currentUserIdProvider;

/// Sets the id unless it is already the current one: setting a state provider always notifies, and
/// an unchanged user must not reopen the database.
void setCurrentUserId(ProviderContainer& container, const QString& userId);

}  // namespace ostrel
