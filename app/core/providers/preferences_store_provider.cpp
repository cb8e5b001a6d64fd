#include "app/core/providers/preferences_store_provider.h"

#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const Provider<std::shared_ptr<Preferences>> preferencesStoreProvider{
    QStringLiteral("preferencesStoreProvider"), [](Ref& ref) {
        std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        auto* preferences = new Preferences(AppPaths::supportDir() + QStringLiteral("/preferences.json"), *scheduler);
        // The store writes on its scheduler until it is destroyed, so it keeps the scheduler.
        return std::shared_ptr<Preferences>(preferences, [scheduler](Preferences* p) { delete p; });
    }};

}  // namespace ostrel
