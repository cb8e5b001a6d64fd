/*
 * Renders one page at a time in a view that is never on screen and answers with what the injected
 * script left behind. render() fills the single m_pending slot and starts the load; onLoading runs
 * the script after a finished load, and poll collects its answer. Polls, load errors, blocked
 * navigations and the timeout compete to end the render: the first to reach finish() sets
 * `settled`, and later ones return without effect. The signed-in surface is kept between renders,
 * while a private one is dropped after its answer.
 */
#include "host/mini_browser/mini_browser_renderer.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/channels/method_channel.h"
#include "host/mini_browser/mini_browser_page.h"

#include <QDebug>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>

namespace ostrel::host {

namespace {

// The answer the render script left in its isolated world: [] while there is none, else [html].
constexpr auto kMiniBrowserPollScript =
    "(function(){var v=globalThis.__ostrelEyes;return v===undefined?[]:[typeof v==='string'?v:''];})()";
constexpr auto kMiniBrowserOuterHtmlScript =
    "document.documentElement?document.documentElement.outerHTML:''";

// A result that is not a string, such as the invalid value of a script that failed, becomes "",
// which timedOut then treats as too short.
QString miniBrowserStringResult(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

// A page with the view that gives it a size, and its profile when that is private. For the
// signed-in surface `ownProfile` stays empty, because that profile belongs to someone else.
struct MiniBrowserRenderer::Surface {
    /// Set for a private render's own off-the-record profile.
    std::unique_ptr<QWebEngineProfile> ownProfile;
    std::unique_ptr<QWebEngineView> view;
    std::unique_ptr<MiniBrowserPage> page;

    ~Surface() {
        // The page goes before its view, and both before their profile.
        page.reset();
        view.reset();
        ownProfile.reset();
    }
};

// The state of one render. Timers and script callbacks hold it weakly, so one that comes late
// finds it gone or settled.
struct MiniBrowserRenderer::Pending {
    QString script;
    // Points at `ownSurface` or at the kept signed-in surface; finish() sets it to null for a
    // private render, so check `settled` before using it.
    Surface* surface = nullptr;
    /// A private render's surface, dropped after the answer.
    std::unique_ptr<Surface> ownSurface;
    SharedCompletion<QVariant> done;
    bool settled = false;
    /// A main-frame load finished, so the script has run at least once.
    bool loaded = false;
    bool timingOut = false;
    ScopedTimer timeout;
    ScopedTimer polls;
    // Bounds the wait for the outer HTML after the timeout, in case the page no longer answers
    // scripts.
    ScopedTimer grace;
};

MiniBrowserRenderer::MiniBrowserRenderer(std::shared_ptr<Scheduler> scheduler, MiniBrowserInterceptor& interceptor,
                                         std::function<QWebEngineProfile&()> signedInProfile, QObject* parent)
    : QObject(parent),
      m_scheduler(std::move(scheduler)),
      m_interceptor(interceptor),
      m_signedInProfile(std::move(signedInProfile)) {}

MiniBrowserRenderer::~MiniBrowserRenderer() {
    if (m_pending) {
        const std::shared_ptr<Pending> pending = std::exchange(m_pending, nullptr);
        // Settled before the pages go: WebEngine may still call outstanding script callbacks while
        // a page is destroyed, and they must find nothing to answer.
        pending->settled = true;
        pending->done.reject(std::make_exception_ptr(
            PlatformException(QStringLiteral("NAV_FAILED"), QStringLiteral("the browser was closed"))));
    }
}

QCoro::Task<QVariant> MiniBrowserRenderer::render(Request request) {
    if (m_pending) throw PlatformException(QStringLiteral("BUSY"), QStringLiteral("a page is already loading"));
    auto pending = std::make_shared<Pending>();
    pending->script = request.script;
    if (request.offTheRecord) {
        // No storage name: off the record, nothing of it reaches the disk or another render.
        pending->ownSurface = makeSurface(new QWebEngineProfile());
        pending->surface = pending->ownSurface.get();
    } else {
        pending->surface = &signedInSurface();
    }
    // The slot is filled before load(), because pendingOn finds the render through it when the
    // page signals.
    m_pending = pending;

    const std::weak_ptr<Pending> weak = pending;
    // A shorter timeout is raised to the minimum: 200 ms becomes 1000 ms, while 20000 ms stays.
    pending->timeout = m_scheduler->singleShot(std::max(request.timeout, kMinimumTimeout), this, [this, weak] {
        if (auto alive = weak.lock()) timedOut(alive);
    });
    pending->polls = m_scheduler->periodic(kPollInterval, this, [this, weak] {
        if (auto alive = weak.lock()) poll(alive);
    });
    pending->surface->page->load(request.url);

    // The copy shares the result, so the coroutine can let go of the Pending here and not keep it
    // alive while suspended.
    SharedCompletion<QVariant> done = pending->done;
    pending.reset();
    auto waiting = done.wait();
    QVariant answer = co_await waiting;
    co_return answer;
}

// Returns at once when the signed-in page has finished a load before, else waits for one up to
// kPageStartBound. Running out of time is only logged, so the caller goes on either way.
QCoro::Task<void> MiniBrowserRenderer::ensureSignedInPage() {
    if (m_signedInLoaded) co_return;
    Surface& surface = signedInSurface();
    SharedCompletion<void> loaded;
    const QMetaObject::Connection watching =
        connect(surface.page.get(), &QWebEnginePage::loadFinished, this, [loaded]() mutable { loaded.resolve(); });
    // A pending render's own load serves as well.
    if (!m_pending) surface.page->setHtml(QString());
    try {
        auto waiting = loaded.waitFor(*m_scheduler, kPageStartBound);
        co_await waiting;
    } catch (const TimeoutException&) {
        qWarning().noquote() << "[minibrowser] the hidden page did not load a blank page in time";
    }
    // After a timeout the page is still there, and the connection would otherwise stay on it.
    disconnect(watching);
}

MiniBrowserRenderer::Surface& MiniBrowserRenderer::signedInSurface() {
    if (!m_signedIn) m_signedIn = makeSurface(nullptr);
    return *m_signedIn;
}

// Takes ownership of `ownProfile`; null means the signed-in profile, which is asked for only here,
// so private renders alone do not create it.
std::unique_ptr<MiniBrowserRenderer::Surface> MiniBrowserRenderer::makeSurface(QWebEngineProfile* ownProfile) {
    auto surface = std::make_unique<Surface>();
    QWebEngineProfile* profile = ownProfile;
    if (ownProfile) {
        surface->ownProfile.reset(ownProfile);
        ownProfile->setUrlRequestInterceptor(&m_interceptor);
    } else {
        profile = &m_signedInProfile();
    }
    surface->page = std::make_unique<MiniBrowserPage>(profile, m_interceptor, MiniBrowserPage::Mode::Hidden);
    surface->view = std::make_unique<QWebEngineView>();
    surface->view->setPage(surface->page.get());
    // Shown but never on screen: a page that counts as hidden gets throttled timers and no
    // animation frames, and many pages then never draw their content.
    surface->view->setAttribute(Qt::WA_DontShowOnScreen);
    surface->view->resize(1440, 900);
    surface->view->show();
    watch(*surface);
    // loadFinished also comes for a failed load, so the flag means that a load ended, not that it
    // went well.
    if (!ownProfile) connect(surface->page.get(), &QWebEnginePage::loadFinished, this, [this] { m_signedInLoaded = true; });
    return surface;
}

// The raw pointer stays valid in these handlers: the surface lives on the heap, so moving its
// unique_ptr does not move it, and the connections end with the page it owns.
void MiniBrowserRenderer::watch(Surface& surface) {
    Surface* watched = &surface;
    connect(surface.page.get(), &QWebEnginePage::loadingChanged, this,
            [this, watched](const QWebEngineLoadingInfo& info) { onLoading(*watched, info); });
    connect(surface.page.get(), &MiniBrowserPage::mainFrameBlocked, this, [this, watched](const QUrl&) {
        if (auto pending = pendingOn(*watched))
            fail(pending, QStringLiteral("NAV_FAILED"), QStringLiteral("net::ERR_BLOCKED_BY_CLIENT"));
    });
}

std::shared_ptr<MiniBrowserRenderer::Pending> MiniBrowserRenderer::pendingOn(const Surface& surface) const {
    // Drops signals of a page that is not being rendered, such as the signed-in page during a
    // private render or a private page waiting to be deleted.
    if (!m_pending || m_pending->settled || m_pending->surface != &surface) return nullptr;
    return m_pending;
}

void MiniBrowserRenderer::onLoading(Surface& surface, const QWebEngineLoadingInfo& info) {
    // The blank page loaded after each answer is ours; it neither runs the script nor fails a render.
    if (info.url().scheme() == QLatin1String("data")) return;
    const std::shared_ptr<Pending> pending = pendingOn(surface);
    if (!pending) return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus: return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // An error status with a body of the site's own shows that body: a sign-in wall answered
        // 401 or 403 is exactly what the reader needs to see.
        if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain || info.isErrorPage()) {
            // A failed name lookup ends here, and so does an HTTP status for which the browser
            // shows its own error page.
            fail(pending, QStringLiteral("NAV_FAILED"), info.errorString());
            return;
        }
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus: break;
    }
    pending->loaded = true;
    // Must be the same world the poll script reads, or `__ostrelEyes` would stay undefined there.
    surface.page->runJavaScript(pending->script, QWebEngineScript::ApplicationWorld);
}

void MiniBrowserRenderer::poll(const std::shared_ptr<Pending>& pending) {
    if (pending->settled || !pending->loaded) return;
    const std::weak_ptr<Pending> weak = pending;
    const QPointer<MiniBrowserRenderer> self(this);
    pending->surface->page->runJavaScript(QString::fromLatin1(kMiniBrowserPollScript), QWebEngineScript::ApplicationWorld,
                                          [self, weak](const QVariant& value) {
                                              const auto alive = weak.lock();
                                              if (!self || !alive || alive->settled) return;
                                              if (value.typeId() != QMetaType::QVariantList) return;
                                              const QVariantList answer = value.toList();
                                              // An answer "abc" arrives as ["abc"] and ends the
                                              // render; [] has size 0 and leaves it to the next
                                              // poll; the number 5 arrives as [""] and gives an
                                              // empty html.
                                              if (answer.size() == 1) self->succeed(alive, miniBrowserStringResult(answer.first()));
                                          });
}

// Asks for the page's HTML instead of failing at once. Polling goes on meanwhile, so an answer of
// the script can still win.
void MiniBrowserRenderer::timedOut(const std::shared_ptr<Pending>& pending) {
    if (pending->settled || pending->timingOut) return;
    pending->timingOut = true;
    const std::weak_ptr<Pending> weak = pending;
    pending->grace = m_scheduler->singleShot(kTimeoutGrace, this, [this, weak] {
        if (auto alive = weak.lock(); alive && !alive->settled)
            fail(alive, QStringLiteral("TIMEOUT"), QStringLiteral("the page did not finish loading"));
    });
    const QPointer<MiniBrowserRenderer> self(this);
    pending->surface->page->runJavaScript(
        QString::fromLatin1(kMiniBrowserOuterHtmlScript), QWebEngineScript::ApplicationWorld, [self, weak](const QVariant& value) {
            const auto alive = weak.lock();
            if (!self || !alive || alive->settled) return;
            const QString html = miniBrowserStringResult(value);
            alive->surface->page->triggerAction(QWebEnginePage::Stop);
            // An empty document, "<html><head></head><body></body></html>", has 39 characters and
            // ends as "TIMEOUT".
            if (html.size() < kMinimumTimeoutHtml)
                self->fail(alive, QStringLiteral("TIMEOUT"), QStringLiteral("the page did not finish loading"));
            else
                self->succeed(alive, html);
        });
}

void MiniBrowserRenderer::succeed(const std::shared_ptr<Pending>& pending, const QString& html) {
    if (pending->settled) return;
    // Read before finish(), which blanks the signed-in page and takes the surface from a private
    // render.
    const QUrl url = pending->surface->page->url();
    const QString finalUrl = url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
    finish(pending);
    pending->done.resolve(QVariant(QVariantMap{{QStringLiteral("html"), html}, {QStringLiteral("finalUrl"), finalUrl}}));
}

void MiniBrowserRenderer::fail(const std::shared_ptr<Pending>& pending, const QString& code, const QString& message) {
    if (pending->settled) return;
    finish(pending);
    pending->done.reject(std::make_exception_ptr(PlatformException(code, message)));
}

// Frees the slot and the page but answers nothing: the caller checks `settled` first and completes
// `done` afterwards, so whoever resumes can render again. Pass a pointer of your own, never
// m_pending itself, as the reset below would empty it under the caller.
void MiniBrowserRenderer::finish(const std::shared_ptr<Pending>& pending) {
    pending->settled = true;
    pending->timeout.cancel();
    pending->polls.cancel();
    pending->grace.cancel();
    if (m_pending == pending) m_pending.reset();
    if (pending->ownSurface) {
        // Dropped on a later turn: this may run inside one of the page's own signals.
        QMetaObject::invokeMethod(this, [surface = std::shared_ptr<Surface>(std::move(pending->ownSurface))] {},
                                  Qt::QueuedConnection);
        pending->surface = nullptr;
        return;
    }
    // A blank page stops whatever the rendered page still runs; the next render starts from it.
    pending->surface->page->setHtml(QString());
}

}  // namespace ostrel::host
