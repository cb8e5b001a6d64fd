#pragma once

#include <QSet>
#include <QString>
#include <functional>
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

/// The Glimlet hosts whose in-app runtime is warm.
class GlimletRuntimeRegistry {
public:
    virtual ~GlimletRuntimeRegistry() = default;
    virtual QSet<QString> warmHosts() const = 0;
};

/// Whether a text is the address of an app on the Glimlet hosting platform.
using IsGlimletUrl = std::function<bool(const QString& text)>;

}  // namespace ostrel
