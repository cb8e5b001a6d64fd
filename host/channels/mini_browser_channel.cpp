#include "host/channels/mini_browser_channel.h"

#include "host/channels/channel_binding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPluginLoader>

namespace ostrel::host {

QString miniBrowserPluginPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" OSTREL_MINI_BROWSER_PLUGIN_FILE);
}

std::unique_ptr<MiniBrowserBackend> loadMiniBrowserPlugin(const QString& path, MiniBrowserOptions options) {
    QPluginLoader loader(path);
    // WebEngine's threads and exit handlers live in it until the process ends.
    loader.setLoadHints(QLibrary::PreventUnloadHint);
    auto* plugin = qobject_cast<MiniBrowserPlugin*>(loader.instance());
    if (!plugin) {
        qWarning().noquote() << "[minibrowser] no browser:" << path << loader.errorString();
        return nullptr;
    }
    return plugin->createBrowser(std::move(options));
}

MiniBrowserChannel::MiniBrowserChannel(MethodChannelBus& bus, QString pluginPath, MiniBrowserOptions options, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("minibrowser"), ChannelSide::Host),
      m_pluginPath(std::move(pluginPath)),
      m_options(std::move(options)) {
    bindChannel(m_channel, this);
}

MiniBrowserChannel::~MiniBrowserChannel() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> MiniBrowserChannel::handle(MethodCall call) {
    if (!m_loadTried) {
        m_loadTried = true;
        m_backend = loadMiniBrowserPlugin(m_pluginPath, m_options);
    }
    if (!m_backend) throw NotImplementedException(m_channel.name(), call.method);
    return m_backend->handle(std::move(call));
}

}  // namespace ostrel::host
