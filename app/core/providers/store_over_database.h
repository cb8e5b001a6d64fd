#pragma once

#include "app/core/providers/app_database_provider.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <memory>
#include <type_traits>

namespace ostrel {

/// Builds a repository over the signed-in user's database (with the container's clock when the
/// repository takes one), or null while there is no database.
template <typename Store>
std::shared_ptr<Store> storeOverDatabase(Ref& ref) {
    DatabaseHandle db = currentDatabase(ref.watch(appDatabaseProvider));
    if (!db) return nullptr;
    if constexpr (std::is_constructible_v<Store, DatabaseHandle, std::shared_ptr<const Clock>>) {
        return std::make_shared<Store>(std::move(db), *ref.watch(clockProvider));
    } else {
        return std::make_shared<Store>(std::move(db));
    }
}

}  // namespace ostrel
