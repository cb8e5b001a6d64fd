/*
 * Stands in for the window backend until an "open" creates it, then forwards each call unchanged.
 * Before that point it answers alone, and the outcome of an "open" that finds no backend travels
 * as a separate callback to App while the call itself returns null.
 */
#include "host/channels/glimlet_channel.h"

#include "app/framework/async/fire_and_forget.h"
#include "host/channels/channel_binding.h"

namespace ostrel::host {

GlimletChannel::GlimletChannel(MethodChannelBus& bus, std::shared_ptr<WebEnginePluginLoader> loader,
                               GlimletWindowsOptions options, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("glimlet"), ChannelSide::Host),
      m_loader(std::move(loader)),
      m_options(std::move(options)) {
    // Replaces whatever bus the caller put in the options, so the windows made later talk on the
    // bus this channel is registered on.
    m_options.bus = &bus;
    bindChannel(m_channel, this);
}

GlimletChannel::~GlimletChannel() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> GlimletChannel::handle(MethodCall call) {
    if (m_backend) return m_backend->handle(std::move(call));
    if (call.method == QLatin1String("open")) {
        // Checked before the loader is asked, so an "open" without a usable URL does not load the
        // web engine.
        if (!glimletOpenUrl(call.arguments))
            throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("url required"));
        if (MiniBrowserPlugin* plugin = m_loader->plugin()) {
            // A null result is not remembered: the next valid "open" asks the plug-in again,
            // whereas a plug-in that failed to load is not retried by the loader.
            m_backend = plugin->createGlimletWindows(m_options);
            if (m_backend) return m_backend->handle(std::move(call));
        }
        // Nothing can be installed from here, so the reason is always "failed", never "missing".
        send(QStringLiteral("onAction"), {{QStringLiteral("action"), QStringLiteral("engineUnavailable")},
                                          {QStringLiteral("reason"), QStringLiteral("failed")}});
        // This method returns tasks and is not itself a coroutine, so co_return cannot be used
        // here; the small lambda makes a task that holds null.
        return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
    }
    if (call.method == QLatin1String("close") || call.method == QLatin1String("closeAll")) {
        send(QStringLiteral("onWindows"), {{QStringLiteral("hosts"), QStringList()}, {QStringLiteral("focused"), QVariant()}});
        return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
    }
    throw NotImplementedException(m_channel.name(), call.method);
}

void GlimletChannel::send(const QString& method, const QVariantMap& arguments) {
    fireAndForget(m_channel.invokeMethod(method, arguments), QStringLiteral("glimlet.") + method);
}

}  // namespace ostrel::host
