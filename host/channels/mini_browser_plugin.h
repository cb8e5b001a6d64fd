#pragma once

// What the host and its Qt WebEngine plug-in share. Everything on Qt WebEngine (host/mini_browser/:
// the mini browser, its door and the Glimlet windows) is built as a plug-in that the host opens on
// the first call that needs it: a start that never shows a web page then maps none of WebEngine's
// libraries and makes no shared OpenGL context, which together cost about as much as the rest of the
// start.
#include "app/framework/channels/method_channel.h"

#include <QStringList>
#include <QUrl>
#include <QtPlugin>
#include <functional>
#include <memory>

class QWidget;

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

struct GlimletWindowsOptions {
    /// The bus whose "glimlet" channel carries the windows' callbacks to App.
    MethodChannelBus* bus = nullptr;
    /// The domain of the auth cookie, with its leading dot: every Glimlet host lies below it.
    QString cookieDomain;
    /// The cookie's grace before a page loads without it having been seen in the store.
    std::shared_ptr<Scheduler> scheduler;
    /// Picks the files of a page's file input, modal to `window`; none when cancelled. Unset: a
    /// file dialog.
    std::function<QStringList(QWidget* window, bool multiple, const QStringList& acceptedMimeTypes)> chooseFiles;
};

/// The Glimlet windows behind the "glimlet" channel; calls arrive and are answered on the GUI thread.
class GlimletWindowsBackend {
public:
    virtual ~GlimletWindowsBackend() = default;
    virtual QCoro::Task<QVariant> handle(MethodCall call) = 0;
};

/// The URL of a Glimlet "open": a non-empty "url" that parses and has a host; none for anything
/// else, including arguments that are not a map. The host checks it before it opens the plug-in,
/// so a refused call answers the same with or without Qt WebEngine.
inline std::optional<QUrl> glimletOpenUrl(const QVariant& arguments) {
    const std::optional<QVariantMap> map = channelMap(arguments);
    if (!map) return std::nullopt;
    const std::optional<QString> text = channelString(map->value(QStringLiteral("url")));
    if (!text || text->isEmpty()) return std::nullopt;
    const QUrl url(*text);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

/// The plug-in's root object.
class MiniBrowserPlugin {
public:
    virtual ~MiniBrowserPlugin() = default;
    virtual std::unique_ptr<MiniBrowserBackend> createBrowser(MiniBrowserOptions options) = 0;
    virtual std::unique_ptr<GlimletWindowsBackend> createGlimletWindows(GlimletWindowsOptions options) = 0;
};

}  // namespace ostrel::host

#define OSTREL_MINI_BROWSER_PLUGIN_IID "com.quarrow.ostrel.MiniBrowserPlugin/2"
Q_DECLARE_INTERFACE(ostrel::host::MiniBrowserPlugin, OSTREL_MINI_BROWSER_PLUGIN_IID)
