#pragma once

// The signed-in user's database: opened lazily for the id of currentUserIdProvider, closed when
// that id changes or the provider is invalidated. It yields null ("network-only") when nobody is
// signed in or the file cannot be opened; every consumer treats loading, error and null alike as
// "no database".
#include "app/core/db/database_open.h"
#include "app/framework/state/future_provider.h"

namespace ostrel {

extern const FutureProvider<DatabaseHandle> appDatabaseProvider;

/// The database when one is open now; null while loading, after an error and in network-only mode.
DatabaseHandle currentDatabase(const AsyncValue<DatabaseHandle>& value);

}  // namespace ostrel
