#include "app/features/viewer/logic/file_viewer.h"

#include "app/framework/logging/logger.h"
#include "app/features/viewer/logic/open_fetch_progress.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {
const Logger fileViewerLog(QStringLiteral("viewer"));
}

const Provider<std::shared_ptr<FileViewer>> fileViewerProvider{
    QStringLiteral("fileViewerProvider"), [](Ref&) { return std::shared_ptr<FileViewer>(); }};

const Provider<QHash<QString, UploadProgress>> openFetchProgressProvider{
    QStringLiteral("openFetchProgressProvider"), [](Ref&) { return QHash<QString, UploadProgress>(); }};

void openFileViewer(ProviderContainer& container, QWidget* context, const ViewerContent& content) {
    const std::shared_ptr<FileViewer> viewer = *container.read(fileViewerProvider);
    if (!viewer) {
        fileViewerLog.w(QStringLiteral("no file viewer is installed; \"%1\" stays closed").arg(content.name));
        return;
    }
    viewer->open(context, content);
}

}  // namespace ostrel
