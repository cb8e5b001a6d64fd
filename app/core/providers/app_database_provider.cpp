/*
 * Opens one database per signed-in user id and reduces its loading states to a plain handle. An
 * empty id ends at a null handle without creating an opener.
 */
#include "app/core/providers/app_database_provider.h"

#include "app/core/db/user_database_opener.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const FutureProvider<DatabaseHandle> appDatabaseProvider{
    QStringLiteral("appDatabaseProvider"), [](Ref ref) -> QCoro::Task<DatabaseHandle> {
        const QString userId = *ref.watch(currentUserIdProvider);
        if (userId.isEmpty()) co_return DatabaseHandle();
        auto opener = UserDatabaseOpener::create(userId, *ref.watch(schedulerProvider));
        // Registered before the opening is awaited, so a user change during it still disposes the
        // opener.
        ref.onDispose([opener] { opener->dispose(); });
        auto opening = opener->open();
        co_return co_await std::move(opening);
    }};

DatabaseHandle currentDatabase(const AsyncValue<DatabaseHandle>& value) {
    if (value.isLoading() || value.hasError() || !value.hasValue()) return nullptr;
    return value.value();
}

}  // namespace ostrel
