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

/// Opens the plug-in at `path` and makes its browser; null, after a log line saying why, when that
/// is not the plug-in. The plug-in stays loaded for the rest of the process.
std::unique_ptr<MiniBrowserBackend> loadMiniBrowserPlugin(const QString& path, MiniBrowserOptions options);

class MiniBrowserChannel : public QObject {
    Q_OBJECT
public:
    MiniBrowserChannel(MethodChannelBus& bus, QString pluginPath, MiniBrowserOptions options, QObject* parent = nullptr);
    ~MiniBrowserChannel() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    /// The browser once a call has made it; null before, and when the plug-in could not be opened.
    MiniBrowserBackend* backend() const { return m_backend.get(); }

private:
    MethodChannel m_channel;
    QString m_pluginPath;
    MiniBrowserOptions m_options;
    // One attempt per process: a plug-in that did not load will not load on the next call either.
    bool m_loadTried = false;
    std::unique_ptr<MiniBrowserBackend> m_backend;
};

}  // namespace ostrel::host
