#pragma once

// The browser behind the "minibrowser" channel ("com.quarrow.ostrel/minibrowser"): a hidden browser
// page that renders web pages for App, the visible sign-in door on the same signed-in profile, and
// the clearing of that profile's website data. It lives in the mini browser plug-in, and the host's
// MiniBrowserChannel hands it the channel's calls; all arrive and are answered on the GUI thread.
//
// Methods (arguments are maps with string keys):
//
// render {"url": string, required, an absolute URL;
//         "script": string, required, not empty;
//         "timeoutMs": integer, 20000 when missing or not an integer, at most 600000;
//         "private": bool, false when missing}
//   -> {"html": string, "finalUrl": string}; no other keys.
//   Errors: "BAD_ARGS" "url + script required" (also when "private" is present and is not a bool),
//           "BUSY" "a page is already loading" (a render of either profile is pending),
//           "TIMEOUT" "the page did not finish loading",
//           "NAV_FAILED" with the browser's description of the main-frame error.
//   - Renders run one at a time; a refused one leaves the pending render untouched.
//   - After every finished main-frame load the script runs in the isolated script world
//     (QWebEngineScript::ApplicationWorld), so the page's own scripts can neither read nor forge
//     its answer. The script leaves its answer in that world's global `__ostrelEyes`; the handler
//     polls it every 100 ms. The first value that is not undefined answers the render (a value that
//     is not a string answers an empty "html").
//   - At max(timeoutMs, 1000) ms a render still pending is answered with the page's outer HTML when
//     that has at least 201 characters, else "TIMEOUT".
//   - "finalUrl" is the page's address when answered, fully encoded; "" when it has none.
//   - After each answer the page is blanked, so nothing of one render runs into the next.
//   - "private": true renders in a fresh off-the-record profile that is dropped after the render: it
//     sees no cookie of the door or of earlier renders, and keeps nothing.
//   - Every request of both profiles (redirects, frames and subresources included) to a literal
//     loopback, private or link-local address, or to a "localhost" name, is blocked unless the
//     injected policy trusts its origin or admits the address; a blocked main frame gives
//     "NAV_FAILED". Names are not resolved here: App checks the address a render ended on.
//
// openDoor {"url": string, required, an absolute URL;
//           "site": string, the window title, default the URL's host;
//           "doneLabel": string, default "Done"; "hintLabel": string, default ""}
//   -> true when the door window closes (Done, the close button or any other close);
//      false at once while a door window is open (that door goes on and still answers its own call).
//   Errors: "BAD_ARGS" "url required". Options of the wrong type take their defaults.
//
// clearSite {"host": string}
//   -> true once the signed-in profile's cookies of that site are removed and the site's own
//      storage is cleared; true at once, touching nothing, for a missing or empty host. A cookie
//      belongs to the site when its domain (without a leading ".") and the host, both lower-cased,
//      are equal, or one ends with "." followed by the other. Qt 6.4 has no call that removes one
//      site's other storage, so the hidden page of the signed-in profile then opens
//      "https://" + host + "/" (or "http://" when https gives "NAV_FAILED") and a script clears
//      local and session storage, IndexedDB, CacheStorage and service workers there. false when
//      that page does not load, lands on another site, or the script does not report done (it
//      shares the render slot: a pending render gives false too). The HTTP cache is held in memory
//      only and ends with the process; it is not cleared here (Qt 6.4 stalls the next navigation
//      after clearing it).
//
// clearAll -> true once every cookie and the visited links are removed.
//
// Any other method gets the channel's not-implemented reply.
#include "host/channels/mini_browser_plugin.h"

#include <QObject>
#include <QUrl>
#include <memory>

class QWebEngineProfile;

namespace ostrel::host {

class DoorWindowController;
class MiniBrowserCookieIndex;
class MiniBrowserInterceptor;
class MiniBrowserRenderer;

/// Whether a request of the mini browser to `url` is blocked: a literal loopback, private or
/// link-local address, or a "localhost" name, unless `policy` trusts the origin or admits the
/// address. Addresses without a host (data:, blob:, about:) pass.
bool miniBrowserBlocksRequest(const QUrl& url, const FetchHostPolicy& policy);

/// The script clearSite runs on the site's page: it answers "ostrel-storage-cleared" once the
/// origin's storage is cleared, anything else when it could not.
QString siteStorageClearScript(const QString& host);

/// Whether a cookie of `cookieDomain` belongs to the site `host` for clearSite.
bool cookieBelongsToSite(const QString& cookieDomain, const QString& host);

class MiniBrowserHandler : public QObject, public MiniBrowserBackend {
    Q_OBJECT
public:
    using Options = MiniBrowserOptions;

    /// The browser profiles are made by the first call that needs them.
    explicit MiniBrowserHandler(Options options, QObject* parent = nullptr);
    ~MiniBrowserHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call) override;

    /// The signed-in profile (its storage in a 0700 folder of the support folder), made on first use.
    QWebEngineProfile& signedInProfile();
    /// The door windows.
    DoorWindowController& doors() { return *m_door; }

private:
    QCoro::Task<QVariant> render(MethodCall call);
    QCoro::Task<QVariant> openDoor(MethodCall call);
    QCoro::Task<QVariant> clearSite(MethodCall call);
    QCoro::Task<QVariant> clearAll();

    Options m_options;
    // Destroyed bottom up: the pages of the renderer and the door before the profile, the profile
    // before its interceptor.
    std::unique_ptr<MiniBrowserInterceptor> m_interceptor;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<MiniBrowserCookieIndex> m_cookies;
    std::unique_ptr<MiniBrowserRenderer> m_renderer;
    std::unique_ptr<DoorWindowController> m_door;
};

}  // namespace ostrel::host
