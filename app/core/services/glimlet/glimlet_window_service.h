#pragma once

// App's end of the "glimlet" channel: opens, focuses and closes the host's Glimlet windows (one
// per host), mirrors which of them are open, and the registry of in-app Glimlet runtimes, which
// stays empty on the desktop because every Glimlet runs in a native window.
#include "app/core/services/glimlet/glimlet_windows.h"
#include "app/core/services/web/web_services.h"
#include "app/framework/state/provider.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

struct GlimletOpenRequest {
    QString url;
    std::optional<QString> title;
    bool dark = false;
    /// Whether the window offers to discuss the page with the Glimlet's owner agent.
    bool canDiscuss = false;
};

/// The "open" entries in the order they are built, with the labels of the active locale. None
/// when the URL is empty or names no Glimlet host. "mark" only with bytes, "token" only with a
/// non-empty token.
std::optional<QList<QPair<QString, QVariant>>> glimletOpenEntries(const GlimletOpenRequest& request,
                                                                   const std::optional<QByteArray>& mark,
                                                                   const std::optional<QString>& token);
/// The same as the channel's map.
std::optional<QVariantMap> glimletOpenArguments(const GlimletOpenRequest& request, const std::optional<QByteArray>& mark,
                                                const std::optional<QString>& token);
/// The bundled mark image's bytes; none when the resource cannot be read.
std::optional<QByteArray> loadGlimletMark();

class GlimletWindowService {
public:
    /// The signed-in user's access token when one is usable now; none otherwise.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    GlimletWindowService(MethodChannelBus* bus, TokenSource token) : m_bus(bus), m_token(std::move(token)) {}

    /// Opens the window of the URL's host, or brings it forward and navigates it. Nothing for an
    /// empty URL or one without a Glimlet host key. The host's refusal and a missing host side
    /// are swallowed.
    QCoro::Task<void> openOrFocus(GlimletOpenRequest request) const;
    QCoro::Task<void> closeByHost(QString host) const;
    QCoro::Task<void> closeAll() const;

private:
    MethodChannelBus* m_bus;
    TokenSource m_token;
};

/// Over the process's channel bus, with the token freshened by the REST client first and then
/// read from the session's store (never from the preferences).
extern const Provider<std::shared_ptr<GlimletWindowService>> glimletWindowServiceProvider;

/// The app's mirror of the native windows, fed by the host's "onWindows".
class GlimletDesktopWindows final : public GlimletWindows {
    Q_OBJECT
public:
    explicit GlimletDesktopWindows(std::shared_ptr<GlimletWindowService> service) : m_service(std::move(service)) {}

    QSet<QString> openHosts() const override { return m_hosts; }
    std::optional<QString> focusedHost() const override { return m_focused; }
    /// Closing goes to the host; the mirror changes when the host reports back.
    void closeByHost(const QString& host) override;
    void closeAll() override;

    /// Replaces the mirror; notifies once, and only when the set of hosts or the focus changed.
    void applyNative(const QStringList& hosts, const std::optional<QString>& focused);

private:
    std::shared_ptr<GlimletWindowService> m_service;
    QSet<QString> m_hosts;
    std::optional<QString> m_focused;
};

/// The mirror installed behind glimletWindowsProvider.
extern const Provider<std::shared_ptr<GlimletDesktopWindows>> glimletDesktopWindowsProvider;

/// The desktop never keeps Glimlet pages warm inside the app: no runtime is ever held, so both sets
/// stay empty. Releasing still notifies, once per event-loop turn however often it is asked.
class EmptyGlimletRuntimeRegistry final : public GlimletRuntimeRegistry {
    Q_OBJECT
public:
    QSet<QString> warmHosts() const override { return {}; }
    QSet<QString> activeHosts() const override { return {}; }
    void evict(const QString&) override {}
    void evictAll() override;

private:
    void scheduleNotification();
    bool m_notificationScheduled = false;
};

}  // namespace ostrel
