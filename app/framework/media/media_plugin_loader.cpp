/*
 * Opens the media plug-in once and hands every caller the same entry pointer. The outcome, good or
 * bad, stays in a function-local static, so a failed load is not retried and its reason is
 * repeated to later callers.
 */
#include "app/framework/media/media_plugin_loader.h"

#include "app/framework/media/media_plugin.h"
#include "app/framework/paths/app_plugin_path.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

namespace ostrel {

namespace {

struct MediaPluginLoad {
    MediaPlugin* plugin = nullptr;
    QString failure;
};

MediaPluginLoad loadMediaPlugin() {
    QString failure;
    QObject* root = loadAppPlugin(QString::fromLatin1(kMediaPluginFile), &failure);
    auto* plugin = qobject_cast<MediaPlugin*>(root);
    if (!plugin) {
        // A null root keeps the loader's own reason; a root of another type has none, so it gets
        // one here.
        if (root) failure = QStringLiteral("not the media plug-in");
        failure = QStringLiteral("the media plug-in did not load: ") + failure;
        qWarning().noquote() << "[media]" << failure;
        return {nullptr, failure};
    }
    // A first load on the audio probe thread leaves the entry there; it belongs with the app.
    QCoreApplication* app = QCoreApplication::instance();
    // Qt lets an object be pushed only from the thread it lives on, hence the last test.
    if (app && root->thread() != app->thread() && root->thread() == QThread::currentThread())
        root->moveToThread(app->thread());
    return {plugin, {}};
}

}  // namespace

MediaPlugin* mediaPlugin(QString* failure) {
    static const MediaPluginLoad load = loadMediaPlugin();
    if (!load.plugin && failure) *failure = load.failure;
    return load.plugin;
}

}  // namespace ostrel
