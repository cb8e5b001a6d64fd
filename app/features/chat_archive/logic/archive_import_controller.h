#pragma once

// Runs one chat archive restore at a time on behalf of the import page; the page and the activity
// list follow its ArchiveTaskState.
#include "app/core/db/database_open.h"
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/features/chat_archive/logic/archive_importer.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HistorySyncReceiver;

/// One restore as the controller hands it over.
struct ArchiveImportJob {
    DatabaseHandle db;
    std::shared_ptr<HistorySyncReceiver> receiver;
    /// The chosen chats' entries, in archive order: the rows created for them take these titles.
    QList<ArchiveConversationEntry> entries;
    ArchiveImportRequest request;
};

/// Carries out a restore; the default builds the importer over the receiver and the downloads folder.
using ArchiveImportRunner = std::function<QCoro::Task<ArchiveImportOutcome>(ArchiveImportJob job)>;
extern const Provider<ArchiveImportRunner> archiveImportRunnerProvider;

class ChatArchiveImportController final : public ArchiveTaskController {
    Q_OBJECT

public:
    ChatArchiveImportController(Ref ref, std::shared_ptr<Scheduler> scheduler);
    ~ChatArchiveImportController() override;

    /// Restores the chats of `chatIds` from the zip. Does nothing while running, for no chats, or
    /// while another sync or archive task is busy.
    QCoro::Task<void> start(QSet<QString> chatIds, QList<ArchiveConversationEntry> entries, QString zipPath);
};

}  // namespace ostrel
