#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The sign-in cookie of the in-app web views. Operations run one after another; failures are
/// handled inside.
class WebviewAuthCookie {
public:
    virtual ~WebviewAuthCookie() = default;
    /// Sets the "access_token" cookie of the service's web domain; an absent or empty token
    /// clears it.
    virtual QCoro::Task<void> sync(const std::optional<QString>& accessToken) = 0;
    /// The same for the Glimlet hosting platform's cookie.
    virtual QCoro::Task<void> syncGlimlet(const std::optional<QString>& accessToken) = 0;
    virtual QCoro::Task<void> clear() = 0;
    virtual QCoro::Task<void> clearGlimlet() = 0;
};

/// The in-app Glimlet runtimes by host: warm ones are kept loaded, active ones are in use.
/// Emits changed() after the sets change.
class GlimletRuntimeRegistry : public QObject {
    Q_OBJECT
public:
    ~GlimletRuntimeRegistry() override = default;
    virtual QSet<QString> warmHosts() const = 0;
    virtual QSet<QString> activeHosts() const = 0;
    /// Releases the runtime of one host, when it holds one.
    virtual void evict(const QString& host) = 0;
    /// Releases every runtime.
    virtual void evictAll() = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace ostrel
