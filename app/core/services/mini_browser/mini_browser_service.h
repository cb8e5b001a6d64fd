#pragma once

// App's end of the "minibrowser" channel: the host's hidden browser that renders a page and hands
// back its HTML, the visible door window in which the owner signs in to a site, and the clearing
// of one site's data. Renders run strictly one after another, since the host keeps one page and
// refuses a second render while one loads.
#include "app/framework/async/shared_completion.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;
class Scheduler;

struct MiniBrowserPage {
    QString html;
    /// After redirects; the requested address when the host named none.
    QString finalUrl;

    friend bool operator==(const MiniBrowserPage&, const MiniBrowserPage&) = default;
};

/// The browser could not give the page; the detail says why, in words for the agent.
class MiniBrowserFailure : public AppException {
public:
    explicit MiniBrowserFailure(QString detail)
        : AppException(QStringLiteral("MiniBrowserFailure(") + detail + QLatin1Char(')')), m_detail(std::move(detail)) {}
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

/// The host has no mini browser.
class MiniBrowserUnavailable : public AppException {
public:
    MiniBrowserUnavailable() : AppException(QStringLiteral("MiniBrowserUnavailable")) {}
};

class MiniBrowserService {
public:
    static constexpr int renderTimeoutMs = 20000;
    /// How long a render waits for the host's answer: the host's own page load bound (60 s) and
    /// the script's time-out, with room for a first start of the browser. A host that stays silent
    /// past it fails the render as a time-out, so the renders queued behind it go on.
    static constexpr std::chrono::seconds renderAnswerBound{120};
    /// The door stays open while the owner signs in; past the owner's patience it counts as closed
    /// without a sign-in.
    static constexpr std::chrono::hours doorAnswerBound{2};
    // Room for the cookie removal and two visits of the site (https, then http) by the host.
    static constexpr std::chrono::seconds clearSiteAnswerBound{90};

    /// A null bus is a host without a mini browser. The bounds on the host's answers run on
    /// `scheduler` (the real clock when none is given).
    explicit MiniBrowserService(MethodChannelBus* bus, std::shared_ptr<Scheduler> scheduler = nullptr);

    /// Loads `url`, runs `script` in it and gives the HTML the script hands back. A private render
    /// uses a profile that keeps nothing and sees none of the owner's sign-ins. Throws
    /// MiniBrowserFailure (also when the host does not answer within renderAnswerBound) or
    /// MiniBrowserUnavailable; other errors pass on.
    QCoro::Task<MiniBrowserPage> render(QString url, QString script, bool privateProfile);
    /// Opens the door window on `url`; true once the owner closed it. Any failure of the host, and
    /// no answer within doorAnswerBound, gives false.
    QCoro::Task<bool> openDoor(QString doneLabel, QString hintLabel, QString site, QString url);
    /// Removes the stored data of `host`; true once done, false for an empty host (nothing sent)
    /// and for any failure of the host, or no answer within clearSiteAnswerBound.
    QCoro::Task<bool> clearSite(QString host);

private:
    struct Gate {
        MethodChannelBus* bus = nullptr;
        std::shared_ptr<Scheduler> scheduler;
        /// Completes when the last queued render has answered, whichever way.
        SharedCompletion<void> last;
    };
    std::shared_ptr<Gate> m_gate;
};

/// The one service of the application, on the host's bus.
extern const Provider<std::shared_ptr<MiniBrowserService>> miniBrowserServiceProvider;

}  // namespace ostrel
