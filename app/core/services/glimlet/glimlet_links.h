#pragma once

// Glimlets are served by the hosting platform, each from its own host below one application
// domain (ServiceEndpoints::glimletHostSuffix). These functions recognise their links in text,
// normalise them, and choose the name to show for one.
#include <QString>
#include <optional>

namespace ostrel {

/// The trimmed text is an http(s) URL whose host, lower-cased, is longer than the configured
/// suffix and ends with it.
bool isGlimletUrl(const QString& text);
/// The same against an explicit suffix (lower case, with its leading ".").
bool isGlimletUrlUnder(const QString& text, const QString& hostSuffix);
/// The first Glimlet address in a text, trailing sentence punctuation not included.
std::optional<QString> firstGlimletUrl(const QString& text);
/// The trimmed text is exactly one Glimlet address.
bool isBareGlimletLink(const QString& text);
/// The URL with "lang" set to the active locale's language tag, other parameters kept, an empty
/// path made "/". A text that does not parse comes back unchanged.
QString glimletUrlWithLang(const QString& url);

/// "app-" + the first 8 characters of the identifier for a platform host ("app-<id>" + suffix);
/// any other host unchanged, letter case included.
QString shortGlimletHostLabel(const QString& host);
/// scheme + "://" + host (+ ":" + port) + "/"; none unless the URL is http(s) with a host.
std::optional<QString> glimletOriginUrl(const QString& url);

/// What a Glimlet's page says about itself; both parts may be empty.
struct GlimletIdentity {
    QString name;
    QString iconUrl;
    bool isEmpty() const { return name.isEmpty() && iconUrl.isEmpty(); }
    friend bool operator==(const GlimletIdentity&, const GlimletIdentity&) = default;
};

/// The page's own name, else a stored name that is not just the host, else the short host label.
QString resolveGlimletName(const QString& storedName, const QString& host, const std::optional<GlimletIdentity>& identity);

}  // namespace ostrel
