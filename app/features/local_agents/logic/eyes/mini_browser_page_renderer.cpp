/*
 * Renders a page by running the bundled script in the mini browser and turns the result, or the
 * browser's two known exceptions, into a RenderOutcome. The renderer object only holds the browser
 * and the profile choice; a free coroutine does the work.
 */
#include "app/features/local_agents/logic/eyes/mini_browser_page_renderer.h"

#include "app/core/services/mini_browser/mini_browser_service.h"

#include <QFile>

namespace ostrel {

namespace {

QString readPageRenderScript() {
    QFile file(QStringLiteral(":/ostrel/eyes/page_render.js"));
    if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("the page render script is missing"));
    return QString::fromUtf8(file.readAll());
}

QCoro::Task<RenderOutcome> renderInMiniBrowser(std::shared_ptr<MiniBrowserService> browser, bool privateProfile,
                                               QUrl url) {
    if (!browser) co_return RenderUnavailable{};
    MiniBrowserPage page;
    try {
        auto rendering = browser->render(url.toString(), kPageRenderScript(), privateProfile);
        page = co_await rendering;
    } catch (const MiniBrowserUnavailable&) {
        co_return RenderUnavailable{};
    } catch (const MiniBrowserFailure&) {
        co_return RenderFailed{};
    }
    // The browser reports its address as text; an unparsable or relative one gives way to the
    // requested address, so callers get one they can resolve links against.
    const QUrl finalUrl(page.finalUrl, QUrl::StrictMode);
    co_return RenderSuccess{page.html, finalUrl.isValid() && !finalUrl.isRelative() ? finalUrl : url};
}

}  // namespace

const QString& kPageRenderScript() {
    // Read once and kept for the life of the process; if reading throws, the static stays
    // uninitialised and the next call tries again.
    static const QString script = readPageRenderScript();
    return script;
}

MiniBrowserPageRenderer::MiniBrowserPageRenderer(std::shared_ptr<MiniBrowserService> browser, bool privateProfile)
    : m_browser(std::move(browser)), m_private(privateProfile) {}

// The coroutine takes its own copies of the members, so a suspended render does not depend on this
// object staying alive.
QCoro::Task<RenderOutcome> MiniBrowserPageRenderer::render(QUrl url) {
    return renderInMiniBrowser(m_browser, m_private, std::move(url));
}

}  // namespace ostrel
