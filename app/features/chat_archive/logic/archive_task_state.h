#pragma once

// The archive tasks as the pages and the activity list name them, and the way to the two
// controllers behind the providers the sync activity reads.
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/core/services/history_sync/sync_activity.h"
#include "app/features/chat_archive/logic/archive_exporter.h"

#include <QString>
#include <exception>
#include <optional>

namespace ostrel {

class ChatArchiveExportController;
class ChatArchiveImportController;
class ProviderContainer;

/// "Collecting messages" (text, and no phase yet), "Packing attachments" (media), "Finishing up".
QString archivePhaseLabel(std::optional<ArchiveExportPhase> phase);
/// The name of the busy task: the history-sync entry, "Export chats" or "Restore from archive".
QString syncBusyTaskLabel(SyncActivityKind kind);
/// "<task> is running — wait for it to finish".
QString syncBusyMessage(SyncActivityKind kind);

/// The error state of a task that stopped with `message`.
ArchiveTaskState failedArchiveTask(const QString& message);
/// The state of a task that stopped on `failure`: cancelled when it was asked to stop, else the error.
ArchiveTaskState stoppedArchiveTask(std::exception_ptr failure);
/// Removes a work folder or file of a task, ignoring every failure (nothing of it is needed any
/// more); a link is removed itself, never followed.
void removeArchiveWorkQuietly(const QString& path);

/// The installed controllers; null when the providers hold something else (the idle default).
ChatArchiveExportController* chatArchiveExportController(ProviderContainer& container);
ChatArchiveImportController* chatArchiveImportController(ProviderContainer& container);

}  // namespace ostrel
