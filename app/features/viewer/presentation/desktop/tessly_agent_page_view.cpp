/*
 * Shows one body at a time under a thin progress bar: the web view, or a failure view with a retry
 * button. rebuild() is the one place that swaps them, choosing by m_failed, so retry() and fail()
 * set their state first and then call it. Signals from the view drive the rest: progress moves the
 * bar, a failed load or ended process leads to fail(), and an external link is opened outside the
 * page.
 */
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"

#include "app/core/shell/deep_links.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Returned without a parent; the page's layout adopts it when rebuild() adds it. The equal
// stretches above and below keep the content vertically centred.
QWidget* makeFailureView(std::function<void()> onRetry) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("tesslyAgentRetryView"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    column->addWidget(new ThemedIcon(icons::kErrorOutline, 64, &AppPalette::textTertiary), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(makeThemedLabel(activeAppLocalizations().agentConsoleLoadFailed(), AppTextStyles::bodyMedium(),
                                      &AppPalette::textSecondary, Qt::AlignCenter, true));
    column->addSpacing(24);
    AppButton* retry = AppButton::neutral(activeAppLocalizations().commonRetry(), std::move(onRetry),
                                          {.leading = AppIcons::icon(icons::kRefresh, ThemeContext::instance().palette().textPrimary),
                                           .size = AppButtonSize::medium});
    retry->setObjectName(QStringLiteral("tesslyAgentRetry"));
    retry->setIconSize(QSize(18, 18));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

}  // namespace

TesslyAgentPage::TesslyAgentPage(ProviderContainer& container, const QString& agentId, const QString& accessToken,
                                 TesslyWebViewFactory makeView, const QString& websiteOrigin, QWidget* parent)
    : QWidget(parent),
      m_container(&container),
      m_url(websiteOrigin.isEmpty() ? buildTesslyAgentUrl(agentId) : buildTesslyAgentUrl(agentId, websiteOrigin)),
      m_bridgeScript(websiteOrigin.isEmpty() ? buildAuthBridgeScript(accessToken)
                                             : buildAuthBridgeScript(accessToken, websiteOrigin)),
      m_makeView(std::move(makeView)) {
    setObjectName(QStringLiteral("tesslyAgentPage"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Shown inside a modal sheet, which has its own title: the bar is the body's first element.
    m_bar = new LinearProgressIndicator(2, this);
    m_bar->setObjectName(QStringLiteral("tesslyAgentProgress"));
    followTheme(m_bar, [bar = m_bar] {
        const AppPalette palette = ThemeContext::instance().palette();
        bar->setColors(palette.divider, palette.accent);
    });
    m_column->addWidget(m_bar);
    QPointer<TesslyAgentPage> self(this);
    // Held weakly through the QPointer, so a call after the page is gone does nothing. The handle
    // is kept in m_recovery because the destructor needs the same one to unregister.
    m_recovery = std::make_shared<const std::function<void()>>([self] {
        if (self) self->fail();
    });
    WebViewCreationGuard::instance().add(m_recovery);
    rebuild();
}

TesslyAgentPage::~TesslyAgentPage() { WebViewCreationGuard::instance().unregister(m_recovery); }

// The failed flag has to be cleared before rebuild(), which makes a web view only while it is
// false. Resetting the progress brings the bar back from zero.
void TesslyAgentPage::retry() {
    m_failed = false;
    m_progress = 0.0;
    rebuild();
}

void TesslyAgentPage::setProgress(int percent) {
    // 45 becomes 0.45; anything from 100 up becomes 1.0, which hides the bar.
    m_progress = std::clamp(percent, 0, 100) / 100.0;
    m_bar->setValue(m_progress);
    m_bar->setVisible(m_progress < 1.0 && !m_failed);
}

void TesslyAgentPage::fail() {
    // One breakdown can be reported more than once, for instance by a failed load and then an
    // ended process; only the first swaps the body.
    if (m_failed) return;
    m_failed = true;
    rebuild();
}

void TesslyAgentPage::rebuild() {
    if (m_body) {
        // Often replaced from inside a signal of the old body (its Retry click, its view's
        // failure): taken out now, deleted once that returns.
        m_column->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        // With its parent gone, the old body is freed by this deferred delete alone.
        m_body->deleteLater();
    }
    // Cleared up front so that webView() answers null while the failure view is shown.
    m_view = nullptr;
    TesslyWebView* view = nullptr;
    if (!m_failed && m_makeView) {
        TesslyWebViewOptions options{.url = m_url,
                               .bridgeScript = m_bridgeScript,
                               .decide = [](const ViewerNavigationAction& action) {
                                   // Captures nothing from the page, so the view may keep the
                                   // decision for as long as it likes.
                                   return decideViewerNavigation(action, [](const QUrl& url) {
                                       return isRoutableDeepLinkNavigation(url);
                                   });
                               }};
        view = m_makeView(options, this);
    }
    // No engine to show the console with is a failure like any other: the retry view says so.
    if (!view) m_failed = true;
    // Tested again rather than in an else above, because a missing factory or a null view has just
    // turned this attempt into a failure.
    if (m_failed) {
        m_body = makeFailureView([this] { retry(); });
    } else {
        m_view = view;
        m_body = view;
        // These connections belong to this one view and end with it; each retry connects its new
        // view afresh.
        connect(view, &TesslyWebView::progressChanged, this, &TesslyAgentPage::setProgress);
        connect(view, &TesslyWebView::mainFrameFailed, this, &TesslyAgentPage::fail);
        connect(view, &TesslyWebView::renderProcessGone, this, &TesslyAgentPage::fail);
        connect(view, &TesslyWebView::externalLaunchRequested, this, [this](const QUrl& url) {
            // A hidden page must not open links, and the container is needed for the opening, so a
            // disposed one ends it here.
            if (!isVisible() || m_container->isDisposed()) return;
            fireAndForget(openLinkExternally(*m_container, QPointer<QWidget>(this), url.toString(QUrl::FullyEncoded)),
                          QStringLiteral("tessly.openExternal"));
        });
    }
    m_column->addWidget(m_body, 1);
    // Added to a page that may be showing already: a new child stays hidden unless shown.
    m_body->show();
    // Brings the bar in line with the new body: after a failure at 0.6 the value stays but the bar
    // hides, and after a retry it shows again from 0.
    m_bar->setValue(m_progress);
    m_bar->setVisible(m_progress < 1.0 && !m_failed);
}

}  // namespace ostrel
