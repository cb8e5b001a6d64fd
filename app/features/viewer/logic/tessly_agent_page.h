#pragma once

// The web console of an agent that has an external agent id, on the product website, and the
// small script that lets the website's own pages act for the signed-in user. The page itself is a
// widget over Qt WebEngine, built outside libApp (its engine is loaded on the first open only);
// app/main installs its factory into tesslyAgentPageProvider.
#include "app/framework/state/provider.h"

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace ostrel {

/// Builds the console page for the external agent id, signed in with the access token. The token
/// is handed over as it is, never inside an address or a log line; the caller owns the page.
using TesslyAgentPageFactory = std::function<QWidget*(const QString& agentId, const QString& accessToken)>;

/// Empty until app/main installs the page.
extern const Provider<TesslyAgentPageFactory> tesslyAgentPageProvider;

/// The website origin's scheme and authority + "/tessly/agents/" + the id as it is. The scheme is
/// https, or http only when the origin itself is plain http on loopback (development). An origin
/// without a host gives an empty URL.
QUrl buildTesslyAgentUrl(const QString& agentId, const QString& websiteOrigin);
/// The same against the process's website origin.
QUrl buildTesslyAgentUrl(const QString& agentId);

/// The script run at the creation of every main-frame document: on a page of the website's domain
/// or one of its subdomains, loaded over https (or http when the website origin is plain http on
/// loopback), it sets window.ostrel.getAuth and window.ostrel.get_auth to a function answering
/// the token, keeping any other member of an existing window.ostrel. Anywhere else it does nothing.
QString buildAuthBridgeScript(const QString& token, const QString& websiteOrigin);
QString buildAuthBridgeScript(const QString& token);

}  // namespace ostrel
