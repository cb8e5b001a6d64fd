#pragma once

// Runs one chat archive export at a time on behalf of the export page and lands the zip in the
// downloads folder. The page and the activity list follow its ArchiveTaskState; the page may close
// while the export goes on.
#include "app/core/db/database_open.h"
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// One export as the controller hands it over: the signed-in user's database, the downloads
/// folder's files by name (where attachments are looked for first) and the exporter's request.
struct ArchiveExportJob {
    DatabaseHandle db;
    QHash<QString, QString> downloadedFiles;
    ArchiveExportRequest request;
};

/// Carries out an export; the default builds the exporter over the message store.
using ArchiveExportRunner = std::function<QCoro::Task<ArchiveExportOutcome>(ArchiveExportJob job)>;
extern const Provider<ArchiveExportRunner> archiveExportRunnerProvider;

class ChatArchiveExportController final : public ArchiveTaskController {
    Q_OBJECT

public:
    ChatArchiveExportController(Ref ref, std::shared_ptr<Scheduler> scheduler);
    ~ChatArchiveExportController() override;

    /// Exports `sources` (in this order) and lands the zip; `offeredCount` is how many chats the
    /// picker listed. Does nothing while running, for no sources, or while another sync or
    /// archive task is busy.
    QCoro::Task<void> start(QList<ArchiveChatSource> sources, qint64 offeredCount);
};

/// The version, "+" and the build number (the fourth number of the application's version); ""
/// when the application has no version.
QString archiveAppVersion();

}  // namespace ostrel
