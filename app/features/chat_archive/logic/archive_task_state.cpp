#include "app/features/chat_archive/logic/archive_task_state.h"

#include "app/features/chat_archive/logic/archive_export_controller.h"
#include "app/features/chat_archive/logic/archive_import_controller.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

QString archivePhaseLabel(std::optional<ArchiveExportPhase> phase) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (phase == ArchiveExportPhase::media) return l10n.archivePhaseMedia();
    if (phase == ArchiveExportPhase::packing) return l10n.archivePhasePacking();
    return l10n.archivePhaseText();
}

QString syncBusyTaskLabel(SyncActivityKind kind) {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (kind) {
    case SyncActivityKind::historySync: return l10n.syncHistoryEntry();
    case SyncActivityKind::archiveExport: return l10n.archiveExportTitle();
    case SyncActivityKind::archiveImport: return l10n.archiveImportTitle();
    }
    return {};
}

QString syncBusyMessage(SyncActivityKind kind) { return activeAppLocalizations().archiveBusyHint(syncBusyTaskLabel(kind)); }

ChatArchiveExportController* chatArchiveExportController(ProviderContainer& container) {
    return dynamic_cast<ChatArchiveExportController*>(&container.read(chatArchiveExportControllerProvider));
}

ChatArchiveImportController* chatArchiveImportController(ProviderContainer& container) {
    return dynamic_cast<ChatArchiveImportController*>(&container.read(chatArchiveImportControllerProvider));
}

}  // namespace ostrel
