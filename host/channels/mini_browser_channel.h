#pragma once

// The host's end of the "minibrowser" channel (its methods are described in
// host/mini_browser/mini_browser_handler.h). The channel is registered at start; the browser
// plug-in is opened by the first call. Without it (a missing or foreign file) every call gets the
// channel's not-implemented reply, which App takes as "no browser on this computer".
#include "host/channels/mini_browser_plugin.h"

#include <QObject>
#include <memory>

namespace ostrel::host {

/// The plug-in's file next to the running program, where the build and a package put it.
QString miniBrowserPluginPath();

/// Opens the Qt WebEngine plug-in once per process for every channel that needs it (the mini
/// browser and the Glimlet windows): one that did not load will not load on a later call either.
class WebEnginePluginLoader {
public:
    explicit WebEnginePluginLoader(QString path) : m_path(std::move(path)) {}

    /// The plug-in's root object; null, after a log line saying why, when the file is not the
    /// plug-in. The plug-in stays loaded for the rest of the process.
    MiniBrowserPlugin* plugin();
    /// Whether plugin() was asked already.
    bool tried() const { return m_tried; }

private:
    QString m_path;
    bool m_tried = false;
    MiniBrowserPlugin* m_plugin = nullptr;
};

class MiniBrowserChannel : public QObject {
    Q_OBJECT
public:
    /// With a loader of its own for `pluginPath`.
    MiniBrowserChannel(MethodChannelBus& bus, QString pluginPath, MiniBrowserOptions options, QObject* parent = nullptr);
    MiniBrowserChannel(MethodChannelBus& bus, std::shared_ptr<WebEnginePluginLoader> loader, MiniBrowserOptions options,
                       QObject* parent = nullptr);
    ~MiniBrowserChannel() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    /// The browser once a call has made it; null before, and when the plug-in could not be opened.
    MiniBrowserBackend* backend() const { return m_backend.get(); }

private:
    MethodChannel m_channel;
    std::shared_ptr<WebEnginePluginLoader> m_loader;
    MiniBrowserOptions m_options;
    bool m_backendMade = false;
    std::unique_ptr<MiniBrowserBackend> m_backend;
};

}  // namespace ostrel::host
