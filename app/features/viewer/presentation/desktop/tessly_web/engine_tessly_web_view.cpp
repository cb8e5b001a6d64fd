#include "app/features/viewer/presentation/desktop/tessly_web/engine_tessly_web_view.h"

#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace ostrel {

namespace {

/// Chromium's code for a load that was stopped (by a newer navigation, or one the page refused),
/// which is no failure of the page.
constexpr int kAbortedLoad = -3;

}  // namespace

TesslyWebEnginePage::TesslyWebEnginePage(QWebEngineProfile* profile,
                                         std::function<ViewerNavDecision(const ViewerNavigationAction&)> decide,
                                         QObject* parent)
    : QWebEnginePage(profile, parent), m_decide(std::move(decide)) {}

bool TesslyWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!m_decide) return true;
    // The engine says nothing about user gestures: a followed link stands for them.
    const ViewerNavigationAction action{.url = url.isEmpty() ? std::nullopt : std::optional<QUrl>(url),
                                        .userGesture = std::nullopt,
                                        .mainFrame = isMainFrame,
                                        .linkActivated = type == NavigationTypeLinkClicked};
    switch (m_decide(action)) {
    case ViewerNavDecision::allow: return true;
    case ViewerNavDecision::launchExternal: Q_EMIT externalLaunchRequested(url); return false;
    case ViewerNavDecision::swallow: return false;
    }
    return false;
}

EngineTesslyWebView::EngineTesslyWebView(const TesslyWebViewOptions& options, QWidget* parent)
    : TesslyWebView(parent), m_profile(new QWebEngineProfile(this)), m_view(new QWebEngineView(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_view);
    auto* page = new TesslyWebEnginePage(m_profile, options.decide, m_view);
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("ostrel-auth-bridge"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(options.bridgeScript);
    page->scripts().insert(bridge);
    m_view->setPage(page);
    connect(page, &TesslyWebEnginePage::externalLaunchRequested, this, &TesslyWebView::externalLaunchRequested);
    connect(page, &QWebEnginePage::loadProgress, this, &TesslyWebView::progressChanged);
    // Only the main frame reports here.
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || info.errorCode() == kAbortedLoad) return;
        Q_EMIT mainFrameFailed();
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus) Q_EMIT renderProcessGone();
            });
    page->load(options.url);
}

EngineTesslyWebView::~EngineTesslyWebView() {
    // The page (a child of the view) goes before its profile, which was made first and would
    // otherwise be deleted first among the children, with the page still using it.
    delete m_view;
}

QWebEnginePage* EngineTesslyWebView::page() const { return m_view->page(); }

}  // namespace ostrel
