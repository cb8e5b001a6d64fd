#pragma once

// The Glimlet windows behind the "glimlet" channel ("com.quarrow.ostrel/glimlet"): one window per
// Glimlet host, at most six, each a GlimletWindow on Qt WebEngine. It lives in the WebEngine
// plug-in; the host's GlimletChannel hands it the channel's calls, all on the GUI thread.
//
// Methods from App:
//
// open {"url": string, required: not empty, parses, has a host;
//       "host": string, the window's key, lower-cased; the URL's host when absent or empty;
//       "title": string, the first display name, the host when absent or empty;
//       "dark": bool, false;
//       "reloadLabel", "forwardLabel", "discussLabel", "navBackLabel", "navForwardLabel": strings,
//           an empty or absent one keeps the window's text;
//       "canDiscuss": bool, false: the Discuss item, decided when the window is built;
//       "micLabels": {"title", "body", "allow", "deny"}: the microphone prompt's texts ("{name}" in
//           the title becomes the page's name); an empty or absent one keeps the window's;
//       "token": string, the auth cookie's value, none when absent or empty;
//       "mark": bytes, an encoded image, the title icon; ignored when it does not decode}
//   -> null as soon as the window is opened or focused, without waiting for the page. A host that
//      has a window showing the same URL only comes to the front: no reload, no new settings. A
//      seventh host first closes the least recently used window.
//   Errors: "BAD_ARGS" "url required". A value of the wrong type counts as absent.
// close {"host": string} -> null; closes that host's window, when there is one.
// closeAll -> null.
// Any other method gets the channel's not-implemented reply.
//
// Callbacks to App, no reply expected:
// onWindows {"hosts": [string] (no defined order), "focused": string or null}: after every open,
//     close and close-all, when the user closes a window, and when a window becomes active.
// onAction {"action": "discuss" | "forward" | "openExternal", "url": string}
// onAction {"action": "download", "path", "filename", "mimeType", "url": strings}
// onAction {"action": "downloadFailed", "reason": string}
// onAction {"action": "engineUnavailable", "reason": "failed"}: a page's render process did not start.
#include "host/channels/mini_browser_plugin.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <optional>

class QNetworkAccessManager;

namespace ostrel::host {

class GlimletWindow;

class GlimletWindowController : public QObject, public GlimletWindowsBackend {
    Q_OBJECT
public:
    static constexpr int kMaxWindows = 6;

    explicit GlimletWindowController(GlimletWindowsOptions options, QObject* parent = nullptr);
    ~GlimletWindowController() override;

    QCoro::Task<QVariant> handle(MethodCall call) override;

    /// The window of `host`, null when there is none.
    GlimletWindow* window(const QString& host) const { return m_windows.value(host); }
    QStringList hosts() const { return m_windows.keys(); }
    /// Use order, least recently used first.
    const QStringList& lru() const { return m_lru; }
    const std::optional<QString>& focusedHost() const { return m_focusedHost; }
    const GlimletWindowsOptions& options() const { return m_options; }
    /// The favicon fetches: the host's own network access, never a window's profile.
    QNetworkAccessManager& network();

    // Called by the windows.
    void windowDidClose(const QString& host);
    void windowDidFocus(const QString& host);
    void sendAction(const QString& action, const QString& url);
    void sendAction(const QString& action, QVariantMap payload);

private:
    void open(const QUrl& url, const QVariantMap& arguments);
    void closeWindow(const QString& host, bool publish);
    /// Removes `host` from the registry and tears its window down (no close notification).
    void destroyWindow(const QString& host);
    void touch(const QString& host);
    void forget(const QString& host);
    void publishWindows();
    void send(const QString& method, const QVariantMap& arguments);

    GlimletWindowsOptions m_options;
    MethodChannel m_channel;
    QHash<QString, GlimletWindow*> m_windows;
    QStringList m_lru;
    std::optional<QString> m_focusedHost;
    QNetworkAccessManager* m_network = nullptr;
};

}  // namespace ostrel::host
