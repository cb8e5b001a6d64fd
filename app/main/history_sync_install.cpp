/*
 * Gives the settings window a plain function that needs no state of its own: a call makes a new
 * sync history page in the container and under the parent it is handed.
 */
#include "app/main/history_sync_install.h"

#include "app/core/shell/desktop_settings_window.h"
#include "app/features/history_sync/presentation/sync_history_pages.h"

namespace ostrel {

std::vector<Override> historySyncPageOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(syncHistoryPageBuilderProvider.overrideWithValue(
        SettingsPaneBuilder([](ProviderContainer& container, QWidget* parent) -> QWidget* {
            return new SyncHistoryDesktop(container, parent);
        })));
    return overrides;
}

}  // namespace ostrel
