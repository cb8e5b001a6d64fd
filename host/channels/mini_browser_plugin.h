#pragma once

// What the host and its mini browser plug-in share. Everything on Qt WebEngine (host/mini_browser/)
// is built as a plug-in that the host opens on the first call of the "minibrowser" channel: a start
// that never renders a page then maps none of WebEngine's libraries and makes no shared OpenGL
// context, which together cost about as much as the rest of the start.
#include "app/framework/channels/method_channel.h"

#include <QtPlugin>
#include <memory>

namespace ostrel {
class FetchHostPolicy;
class Scheduler;
}  // namespace ostrel

namespace ostrel::host {

struct MiniBrowserOptions {
    /// Render time-outs and the polls of the script's answer.
    std::shared_ptr<Scheduler> scheduler;
    /// What the request interceptor lets through; production trusts public addresses only.
    std::shared_ptr<const FetchHostPolicy> policy;
};

/// The browser behind the "minibrowser" channel; its calls arrive and are answered on the GUI
/// thread.
class MiniBrowserBackend {
public:
    virtual ~MiniBrowserBackend() = default;
    virtual QCoro::Task<QVariant> handle(MethodCall call) = 0;
};

/// The plug-in's root object.
class MiniBrowserPlugin {
public:
    virtual ~MiniBrowserPlugin() = default;
    virtual std::unique_ptr<MiniBrowserBackend> createBrowser(MiniBrowserOptions options) = 0;
};

}  // namespace ostrel::host

#define OSTREL_MINI_BROWSER_PLUGIN_IID "com.quarrow.ostrel.MiniBrowserPlugin/1"
Q_DECLARE_INTERFACE(ostrel::host::MiniBrowserPlugin, OSTREL_MINI_BROWSER_PLUGIN_IID)
