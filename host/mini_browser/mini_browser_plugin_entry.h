#pragma once

#include "host/channels/mini_browser_plugin.h"

#include <QObject>

namespace ostrel::host {

/// What the host finds in the plug-in: it makes the mini browser and the Glimlet windows.
class MiniBrowserPluginEntry : public QObject, public MiniBrowserPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_MINI_BROWSER_PLUGIN_IID)
    Q_INTERFACES(ostrel::host::MiniBrowserPlugin)
public:
    std::unique_ptr<MiniBrowserBackend> createBrowser(MiniBrowserOptions options) override;
    std::unique_ptr<GlimletWindowsBackend> createGlimletWindows(GlimletWindowsOptions options) override;
};

}  // namespace ostrel::host
