#pragma once

// The deep links the application opens: "ostrel://u/<user id>" (optionally "?chat=1&draft=...")
// and "ostrel://shared-agent?code=<code>". The values a link carries come from outside (a web
// page, another program), so they are checked against the identifier forms before anything
// routes or requests with them.
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

/// The links the application hands out. Ids are put in as they are.
struct DeepLink {
    /// "ostrel://u/" + the user id: what the QR code of a user card holds.
    static QString buildUserLink(const QString& userId);
    /// "https://" + the product website's host + "/u/" + the user id: the address people share.
    static QString buildShareUrl(const QString& userId);
    /// "https://" + the product website's host + "/ostrel/share?code=" + the code.
    static QString buildAgentImageShareUrl(const QString& code);
};

/// A user id as the service issues it ("usr_" and id characters, see route_ids.h).
bool isDeepLinkUserId(const QString& id);
/// A shared-agent code: 1 to 128 ASCII letters, digits, "_" or "-".
bool isDeepLinkShareCode(const QString& code);

/// The user id of a user link (scheme "ostrel", host "u", exactly one non-empty path segment that
/// is a valid user id); none otherwise.
std::optional<QString> userIdForDeepLink(const QUrl& uri);
/// A user link whose query parameter "chat" is "1".
bool chatRequestedForDeepLink(const QUrl& uri);
/// The "draft" query parameter of a link, when present.
std::optional<QString> draftForDeepLink(const QUrl& uri);
/// The code of a shared-agent link (scheme "ostrel", host "shared-agent", a valid "code"); none
/// otherwise.
std::optional<QString> agentImageCodeForDeepLink(const QUrl& uri);
bool isRoutableDeepLink(const QUrl& uri);

/// An "intent:" address rewritten to the scheme its fragment names ("...#Intent;scheme=ostrel;end"),
/// without the fragment; none for another scheme, no or an empty "scheme=" part, or a rewrite that
/// does not give a valid address.
std::optional<QUrl> uriFromAndroidIntent(const QUrl& uri);
/// Whether a navigation inside a web page is a deep link to take over: the intent form rewritten
/// when it is one, else the address as it came.
bool isRoutableDeepLinkNavigation(const QUrl& uri);

/// Deep links opened inside the application (tapped in rendered text, a QR result); the root
/// widget listens and opens them like links from the system.
class InAppDeepLinks final : public QObject {
    Q_OBJECT
public:
    static InAppDeepLinks& instance();
    /// Hands a link to the listener; returns at once.
    static void emitLink(const QUrl& uri);

Q_SIGNALS:
    void linkEmitted(const QUrl& uri);
};

}  // namespace ostrel
