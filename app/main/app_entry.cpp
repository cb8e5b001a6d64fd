#include "app/main/app_entry.h"

#include "app/framework/channels/method_channel.h"
#include "app/framework/paths/app_paths.h"

#include <QVBoxLayout>
#include <QWidget>

namespace ostrel {

void runApp(QWidget* engineView, MethodChannelBus* bus) {
    Q_UNUSED(bus);
    AppPaths::sweepStaleTempDirs();

    auto* layout = qobject_cast<QVBoxLayout*>(engineView->layout());
    if (!layout) {
        layout = new QVBoxLayout(engineView);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    auto* root = new QWidget(engineView);
    root->setObjectName(QStringLiteral("appRoot"));
    layout->addWidget(root);
}

}  // namespace ostrel
