#pragma once

// Where the service lives. The origins are runtime settings (environment variables), so one build
// runs against the local stand-in service or any other deployment; plain http and ws are accepted
// only for loopback hosts, so tokens never cross a network unencrypted.
#include "app/framework/errors/app_exception.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

/// A configured origin that is unusable: unparsable, not http(s), or plain http off loopback.
class ServiceOriginException : public AppException {
public:
    using AppException::AppException;
};

/// Whether `host` names this machine: "localhost", an address in 127.0.0.0/8, or "::1".
bool isLoopbackHost(const QString& host);

/// The service's addresses, derived from its origin and the product website's origin.
class ServiceEndpoints {
public:
    /// The stand-in service's default address.
    static inline const QString defaultServiceOrigin = QStringLiteral("http://127.0.0.1:8787");
    static inline const QString defaultWebsiteOrigin = QStringLiteral("https://ostrel.example");
    /// Every Glimlet is served from a host below this suffix of the hosting platform.
    static inline const QString defaultGlimletHostSuffix = QStringLiteral(".apps.glimlet.example");

    /// The suffix in lower case when it is "." followed by at least two host labels; none otherwise.
    static std::optional<QString> validGlimletHostSuffix(const QString& text);
    /// OSTREL_GLIMLET_HOST_SUFFIX when it is a valid suffix; the default when it is unset, and the
    /// default with a warning when it is not a valid suffix.
    static QString glimletHostSuffixFromEnvironment();

    /// Validates both origins (one trailing "/" of the service origin is dropped) and the Glimlet
    /// host suffix. Throws ServiceOriginException for an origin that is not http(s) with a host,
    /// that carries a path, query or fragment, or that is plain http off loopback, and for a suffix
    /// that validGlimletHostSuffix refuses.
    ServiceEndpoints(const QString& serviceOrigin, const QString& websiteOrigin = defaultWebsiteOrigin,
                     const QString& glimletHostSuffix = defaultGlimletHostSuffix);

    /// From OSTREL_SERVICE_ORIGIN and OSTREL_WEBSITE_ORIGIN, each falling back to its default, and
    /// glimletHostSuffixFromEnvironment().
    static ServiceEndpoints fromEnvironment();

    /// The service origin without a trailing "/", e.g. "https://api.example.com".
    const QString& apiOrigin() const { return m_apiOrigin; }
    /// apiOrigin + "/v1": every REST path is relative to it.
    QString apiBaseUrl() const { return m_apiOrigin + QStringLiteral("/v1"); }
    /// The realtime endpoint: the service origin with ws(s) for http(s), path "/ws", no query.
    const QString& wsBaseUrl() const { return m_wsBaseUrl; }
    /// Media uploads go to the origin itself, outside "/v1".
    const QString& mediaOrigin() const { return m_apiOrigin; }
    QString mediaUploadUrl() const { return m_apiOrigin + QStringLiteral("/media/upload"); }
    /// The product website's origin, every trailing "/" removed.
    const QString& websiteOrigin() const { return m_websiteOrigin; }
    QString desktopDownloadUrl() const { return m_websiteOrigin + QStringLiteral("/chat"); }
    /// "." + the Glimlet platform's application domain, lower case (".apps.platform.tld").
    const QString& glimletHostSuffix() const { return m_glimletHostSuffix; }

    /// A file or avatar address from the service made absolute: "" stays "", http(s) URLs stay as
    /// they are, anything else is appended to the service origin, with a "/" between when the path
    /// has none.
    QString resolveFileUrl(const QString& url) const;

    friend bool operator==(const ServiceEndpoints&, const ServiceEndpoints&) = default;

private:
    QString m_apiOrigin;
    QString m_wsBaseUrl;
    QString m_websiteOrigin;
    QString m_glimletHostSuffix;
};

/// The process-wide endpoints, read from the environment on first use.
class Env {
public:
    /// Throws ServiceOriginException when the environment names an unusable origin.
    static const ServiceEndpoints& endpoints();
    static QString apiOrigin() { return endpoints().apiOrigin(); }
    static QString apiBaseUrl() { return endpoints().apiBaseUrl(); }
    static QString wsBaseUrl() { return endpoints().wsBaseUrl(); }
    static QString websiteOrigin() { return endpoints().websiteOrigin(); }
    static QString mediaOrigin() { return endpoints().mediaOrigin(); }
    static QString mediaUploadUrl() { return endpoints().mediaUploadUrl(); }
    static QString desktopDownloadUrl() { return endpoints().desktopDownloadUrl(); }
    static QString resolveFileUrl(const QString& url) { return endpoints().resolveFileUrl(url); }
    /// Read on its own, so Glimlet links are recognised even when an origin setting is unusable.
    static const QString& glimletHostSuffix();
};

}  // namespace ostrel
