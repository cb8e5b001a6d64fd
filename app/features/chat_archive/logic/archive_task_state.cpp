/*
 * Maps the outcome, phase and kind of archive tasks to the states and localized texts shown for
 * them, and clears up their work files. The functions hold no state: texts come from the active
 * localization at the time of the call, so a label must be asked for again after a language
 * change.
 */
#include "app/features/chat_archive/logic/archive_task_state.h"

#include "app/features/chat_archive/logic/archive_export_controller.h"
#include "app/features/chat_archive/logic/archive_import_controller.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/framework/state/providers.h"
#include "app/framework/errors/app_exception.h"
#include "app/l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

ArchiveTaskState failedArchiveTask(const QString& message) {
    ArchiveTaskState state;
    state.phase = ArchiveTaskPhase::error;
    state.errorMessage = message;
    return state;
}

// Rethrows the failure to sort it by type. The three cancellation types count as a stop on
// request; the empty last handler lets anything else reach the error state below.
ArchiveTaskState stoppedArchiveTask(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ArchiveExportCancelled&) {
        return ArchiveTaskState::cancelledState();
    } catch (const ArchiveImportCancelled&) {
        return ArchiveTaskState::cancelledState();
    } catch (const ZipCancelledException&) {
        return ArchiveTaskState::cancelledState();
    } catch (...) {
    }
    return failedArchiveTask(describeException(failure));
}

void removeArchiveWorkQuietly(const QString& path) {
    try {
        const QFileInfo info(path);
        // isDir() follows links, so a link to a folder would pass as a folder and its target would
        // be emptied without the second test.
        if (info.isDir() && !info.isSymLink()) {
            QDir(path).removeRecursively();
        } else if (info.exists() || info.isSymLink()) {
            QFile::remove(path);
        }
    } catch (...) {
    }
}

// An empty optional equals neither phase, so a task that has not reported one yet gets the text
// label.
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

// Casting the address rather than the reference gives null on a mismatch, where a reference cast
// would throw.
ChatArchiveExportController* chatArchiveExportController(ProviderContainer& container) {
    return dynamic_cast<ChatArchiveExportController*>(&container.read(chatArchiveExportControllerProvider));
}

ChatArchiveImportController* chatArchiveImportController(ProviderContainer& container) {
    return dynamic_cast<ChatArchiveImportController*>(&container.read(chatArchiveImportControllerProvider));
}

}  // namespace ostrel
