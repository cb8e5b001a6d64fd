#pragma once

// The host's end of the "glimlet" channel ("com.quarrow.ostrel/glimlet"): App opens, focuses and
// closes the Glimlet windows (host/mini_browser/glimlet_window_controller.h describes the methods
// and the callbacks). The channel is registered at start; the Qt WebEngine plug-in is opened by the
// first "open" that passes the argument checks. Without the plug-in, "open" still answers null and
// App hears "onAction" {"action": "engineUnavailable", "reason": "failed"}; "close" and "closeAll"
// then have no window to close and publish the empty list, as they always publish.
#include "host/channels/mini_browser_channel.h"

#include <QObject>
#include <memory>

namespace ostrel::host {

class GlimletChannel : public QObject {
    Q_OBJECT
public:
    GlimletChannel(MethodChannelBus& bus, std::shared_ptr<WebEnginePluginLoader> loader, GlimletWindowsOptions options,
                   QObject* parent = nullptr);
    ~GlimletChannel() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    /// The windows once an "open" has made them; null before, and without the plug-in.
    GlimletWindowsBackend* backend() const { return m_backend.get(); }

private:
    void send(const QString& method, const QVariantMap& arguments);

    MethodChannel m_channel;
    std::shared_ptr<WebEnginePluginLoader> m_loader;
    GlimletWindowsOptions m_options;
    std::unique_ptr<GlimletWindowsBackend> m_backend;
};

}  // namespace ostrel::host
