#pragma once

// What a Glimlet window lets in and what it hands to App, as plain functions of a URL or a name.
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace ostrel::host {

/// What happens to a navigation of a Glimlet page, in any frame.
enum class GlimletNavigation {
    allow,
    /// Cancelled, and the URL goes to App as "openExternal".
    openExternal,
};

/// No URL, "about", "data", "blob", and http(s) on exactly `lockedHost` load in the window;
/// everything else (another host, a sibling subdomain, mail, telephone, file, any other scheme)
/// leaves it.
GlimletNavigation glimletNavigationDecision(const QUrl& url, const QString& lockedHost);

/// A "blob" or "data" URL, or http(s) on exactly `lockedHost`: a download that stays in the window.
bool glimletUrlIsInternal(const QUrl& url, const QString& lockedHost);

/// Whether a Glimlet page's profile may make a request of this scheme at all (http, https, ws, wss,
/// blob, data, about); the rest never reach the network stack or the desktop's scheme handlers.
bool glimletSchemeAllowed(const QString& scheme);

/// The auth cookie: "access_token" = `token` for `domain` (the Glimlet parent domain, with its
/// leading dot) and every host below it, path "/", secure, HTTP only, same-site lax, and no expiry:
/// it lives as long as the window's profile.
QNetworkCookie glimletAuthCookie(const QString& token, const QString& domain);

/// The suggested download name made safe for the file system: without "/", "\", ":" and control
/// characters, trimmed, and "download" when nothing is left.
QString glimletCleanDownloadName(const QString& suggested);

/// Creates a new empty file (0600) in `folder` named `millis` + "_" + `cleanName`, exclusively: an
/// existing file or symbolic link of that name is never opened; a clash takes the next free
/// `millis` + "-" + counter + "_" + `cleanName`. Answers its path, or "" when none could be made.
QString createGlimletDownloadFile(const QString& folder, qint64 millis, const QString& cleanName);

}  // namespace ostrel::host
