/*
 * Loads the web engine plug-in on first need and passes browser calls to the backend it creates.
 * The loader remembers the outcome of its one attempt and the channel remembers its own, so a
 * failure at either step lasts as long as that object. Channels sharing a loader share the
 * plug-in, but each asks it for its own backend.
 */
#include "host/channels/mini_browser_channel.h"

#include "host/channels/channel_binding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPluginLoader>

namespace ostrel::host {

QString miniBrowserPluginPath() {
    // The macro has to be a string literal, because it is joined to the slash at compile time.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" OSTREL_MINI_BROWSER_PLUGIN_FILE);
}

MiniBrowserPlugin* WebEnginePluginLoader::plugin() {
    if (m_tried) return m_plugin;
    // Set before loading, so a failure counts too: later calls return null without touching the
    // file or logging again.
    m_tried = true;
    QPluginLoader loader(m_path);
    // WebEngine's threads and exit handlers live in it until the process ends.
    loader.setLoadHints(QLibrary::PreventUnloadHint);
    // The cast also gives null for a valid Qt plug-in that does not implement this interface.
    m_plugin = qobject_cast<MiniBrowserPlugin*>(loader.instance());
    if (!m_plugin) qWarning().noquote() << "[webengine] no plug-in:" << m_path << loader.errorString();
    return m_plugin;
}

MiniBrowserChannel::MiniBrowserChannel(MethodChannelBus& bus, QString pluginPath, MiniBrowserOptions options, QObject* parent)
    : MiniBrowserChannel(bus, std::make_shared<WebEnginePluginLoader>(std::move(pluginPath)), std::move(options), parent) {}

MiniBrowserChannel::MiniBrowserChannel(MethodChannelBus& bus, std::shared_ptr<WebEnginePluginLoader> loader,
                                       MiniBrowserOptions options, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("minibrowser"), ChannelSide::Host),
      m_loader(std::move(loader)),
      m_options(std::move(options)) {
    bindChannel(m_channel, this);
}

MiniBrowserChannel::~MiniBrowserChannel() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> MiniBrowserChannel::handle(MethodCall call) {
    if (!m_backendMade) {
        // A separate flag is needed because a null backend alone could mean either "not tried" or
        // "failed".
        m_backendMade = true;
        if (MiniBrowserPlugin* plugin = m_loader->plugin()) m_backend = plugin->createBrowser(m_options);
    }
    if (!m_backend) throw NotImplementedException(m_channel.name(), call.method);
    return m_backend->handle(std::move(call));
}

}  // namespace ostrel::host
