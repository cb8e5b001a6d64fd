#pragma once

// A Glimlet's own name and icon, read from its page.
#include "app/core/network/capped_html_fetch.h"
#include "app/core/services/glimlet/glimlet_links.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The identity a page declares: its title ("og:title", else the title element, else
/// "application-name"; trimmed, at most 160 characters) and its icon ("icon" link, else an apple
/// touch icon, resolved against `pageUrl`, http(s) only). The empty identity for a platform error
/// page.
GlimletIdentity parseGlimletIdentityHtml(const QString& pageUrl, const QString& html);

/// The hosting platform titles its error pages "<status> <text> · Ostrel Glimlet".
bool isGlimletPlatformErrorTitle(const QString& title);

/// Fetches one page: the URL and the extra headers for each request URL (redirects included).
using GlimletPageFetch = std::function<QCoro::Task<std::optional<CappedHtmlPage>>(QString url, HeadersFor headersFor)>;

/// Reads Glimlet pages, sending the sign-in cookie only to the hosts the user has opened.
class GlimletIdentityFetcher {
public:
    using TokenReader = std::function<std::optional<QString>()>;
    using OpenedHostsReader = std::function<QSet<QString>()>;

    /// `fetchPage` defaults to the capped HTML fetch.
    GlimletIdentityFetcher(TokenReader readToken, OpenedHostsReader readOpenedHosts, GlimletPageFetch fetchPage = {});

    /// The page's identity; the empty identity when the page cannot be fetched. Never fails.
    QCoro::Task<GlimletIdentity> fetch(QString url) const;

private:
    TokenReader m_readToken;
    OpenedHostsReader m_readOpenedHosts;
    GlimletPageFetch m_fetchPage;
};

}  // namespace ostrel
