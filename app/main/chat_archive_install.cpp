/*
 * Puts the archive's export and import controllers behind their providers and supplies the entries
 * through which other features open the archive pages. Both pages work on container-wide
 * controllers, so the chat list link and the settings panes first reset the controller they need
 * and then construct the page; in the other order a page would be built on the state of an earlier
 * run. The controllers themselves are created by their provider's factory and disposed through its
 * Ref.
 */
#include "app/main/chat_archive_install.h"

#include "app/core/providers/history_sync_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/features/chat/presentation/chat_list_links.h"
#include "app/features/chat_archive/logic/archive_export_controller.h"
#include "app/features/chat_archive/logic/archive_import_controller.h"
#include "app/features/chat_archive/presentation/desktop/archive_export_desktop.h"
#include "app/features/chat_archive/presentation/desktop/archive_import_desktop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

std::vector<Override> chatArchiveOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(chatArchiveExportControllerProvider.overrideWith([](Ref& ref) {
        auto controller = std::make_unique<ChatArchiveExportController>(ref, *ref.read(schedulerProvider));
        ChatArchiveExportController* raw = controller.get();
        // The raw pointer is taken while the unique_ptr still holds the controller: the return
        // moves ownership out, and the hook needs a way to reach the object without owning it.
        ref.onDispose([raw] { raw->dispose(); });
        return controller;
    }));
    overrides.push_back(chatArchiveImportControllerProvider.overrideWith([](Ref& ref) {
        auto controller = std::make_unique<ChatArchiveImportController>(ref, *ref.read(schedulerProvider));
        ChatArchiveImportController* raw = controller.get();
        ref.onDispose([raw] { raw->dispose(); });
        return controller;
    }));
    overrides.push_back(chatExportLinkProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        ChatExportLink link;
        link.open = [container](QWidget* context, const QString& chatId) {
            container->read(chatArchiveExportControllerProvider).reset();
            // The link returns at once and leaves the modal's task running under this label. The
            // title is looked up on opening, so it follows the language active then.
            fireAndForget(pushAsModal(*container, context, new ArchiveExportDesktop(*container, chatId),
                                      activeAppLocalizations().archiveExportTitle()),
                          QStringLiteral("chat_list.export"));
        };
        // Asked anew on each call: a sync kind of whatever sort counts as busy, an empty optional
        // as free.
        link.busy = [container] { return container->read(syncBusyKindProvider)->has_value(); };
        return link;
    }));
    // The settings window opens these only when no task is busy; each starts from a fresh controller.
    overrides.push_back(archiveExportPageBuilderProvider.overrideWithValue(
        SettingsPaneBuilder([](ProviderContainer& container, QWidget* parent) -> QWidget* {
            container.read(chatArchiveExportControllerProvider).reset();
            // std::nullopt stands where the chat list link passes a chat id: this export is not
            // opened for one given chat.
            return new ArchiveExportDesktop(container, std::nullopt, parent);
        })));
    overrides.push_back(archiveImportPageBuilderProvider.overrideWithValue(
        SettingsPaneBuilder([](ProviderContainer& container, QWidget* parent) -> QWidget* {
            container.read(chatArchiveImportControllerProvider).reset();
            return new ArchiveImportDesktop(container, parent);
        })));
    return overrides;
}

}  // namespace ostrel
