#include "app/core/services/history_sync/archive_task_state.h"

namespace ostrel {

const NotifierProvider<ArchiveTaskController> chatArchiveExportControllerProvider{
    QStringLiteral("chatArchiveExportControllerProvider"), [](Ref&) { return std::make_unique<ArchiveTaskController>(); }};
const NotifierProvider<ArchiveTaskController> chatArchiveImportControllerProvider{
    QStringLiteral("chatArchiveImportControllerProvider"), [](Ref&) { return std::make_unique<ArchiveTaskController>(); }};

}  // namespace ostrel
