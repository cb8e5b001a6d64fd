#include "app/core/services/history_sync/archive_task_state.h"

#include <algorithm>

namespace ostrel {

std::optional<double> ArchiveTaskState::progress() const {
    if (fraction) return fraction;
    if (total > 0) return std::clamp(double(done) / double(total), 0.0, 1.0);
    return std::nullopt;
}

const NotifierProvider<ArchiveTaskController> chatArchiveExportControllerProvider{
    QStringLiteral("chatArchiveExportControllerProvider"), [](Ref&) { return std::make_unique<ArchiveTaskController>(); }};
const NotifierProvider<ArchiveTaskController> chatArchiveImportControllerProvider{
    QStringLiteral("chatArchiveImportControllerProvider"), [](Ref&) { return std::make_unique<ArchiveTaskController>(); }};

}  // namespace ostrel
