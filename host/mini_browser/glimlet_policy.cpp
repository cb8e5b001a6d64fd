/*
 * Decides by scheme and host what a page may load, request or download, builds the login cookie,
 * and creates the files that downloads go to. The URL functions keep no state, so the caller
 * passes the locked host each time. The file creation puts the name it gets into a path as it is,
 * so the name has to be cleaned first.
 */
#include "host/mini_browser/glimlet_policy.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::host {

namespace {

bool isWebScheme(const QString& scheme) { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }

// An empty locked host matches nothing. Only the URL's host is lowered here, so `lockedHost` must
// already be lower case. The port plays no part in the match.
bool onLockedHost(const QUrl& url, const QString& lockedHost) {
    return !lockedHost.isEmpty() && url.host().toLower() == lockedHost;
}

}  // namespace

GlimletNavigation glimletNavigationDecision(const QUrl& url, const QString& lockedHost) {
    if (url.isEmpty()) return GlimletNavigation::allow;
    const QString scheme = url.scheme().toLower();
    if (isWebScheme(scheme)) return onLockedHost(url, lockedHost) ? GlimletNavigation::allow : GlimletNavigation::openExternal;
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return GlimletNavigation::allow;
    // A URL without a scheme ends here too.
    return GlimletNavigation::openExternal;
}

bool glimletUrlIsInternal(const QUrl& url, const QString& lockedHost) {
    // Unlike in the navigation decision, an empty URL does not count as the window's own.
    if (url.isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("blob") || scheme == QLatin1String("data")) return true;
    return isWebScheme(scheme) && onLockedHost(url, lockedHost);
}

bool glimletSchemeAllowed(const QString& scheme) {
    static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                     QStringLiteral("wss"),  QStringLiteral("blob"),  QStringLiteral("data"),
                                     QStringLiteral("about")};
    return allowed.contains(scheme.toLower());
}

QNetworkCookie glimletAuthCookie(const QString& token, const QString& domain) {
    QNetworkCookie cookie(QByteArrayLiteral("access_token"), token.toUtf8());
    cookie.setDomain(domain);
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    cookie.setHttpOnly(true);
    cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    return cookie;
}

QString glimletCleanDownloadName(const QString& suggested) {
    QString name;
    name.reserve(suggested.size());
    for (const QChar c : suggested) {
        // Dropped, not replaced: "a/b:c.txt" becomes "abc.txt".
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) continue;
        if (c.category() == QChar::Other_Control) continue;
        name.append(c);
    }
    // Trimmed after the loop, because a dropped character can leave a blank at either end.
    name = name.trimmed();
    // Only dots left would name the folder itself or its parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("download");
    return name;
}

QString createGlimletDownloadFile(const QString& folder, qint64 millis, const QString& cleanName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // With `millis` 1700 and "a.txt" the tries are "1700_a.txt", "1700-1_a.txt" and so on up
        // to "1700-99_a.txt".
        const QString prefix = attempt == 0 ? QString::number(millis) : QStringLiteral("%1-%2").arg(millis).arg(attempt);
        const QString path = folder + QLatin1Char('/') + prefix + QLatin1Char('_') + cleanName;
        // O_EXCL makes the check for an existing file and the creation one step, so two downloads
        // cannot get the same file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name clash is worth another try; a missing folder or a full disk would fail the
        // same way again.
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace ostrel::host
