#pragma once

// The agent console page: a web view of the console on the product website, a thin progress bar
// while it loads, and a retry view in its place when the main page fails. The web view itself runs
// on Qt WebEngine, which libApp does not link (it would be mapped at every start): a plug-in
// (tessly_web/) builds it, loaded on the first open.
#include "app/core/services/web/webview_creation_guard.h"
#include "app/features/viewer/logic/external_launch_gate.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <QtPlugin>
#include <functional>

class QVBoxLayout;

namespace ostrel {

class LinearProgressIndicator;
class ProviderContainer;

/// The engine's view as the page sees it.
class TesslyWebView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

Q_SIGNALS:
    /// 0 to 100.
    void progressChanged(int percent);
    /// The main frame's load failed; aborted loads and sub-frames never report.
    void mainFrameFailed();
    /// The page's process ended or could not start.
    void renderProcessGone();
    /// A navigation the decision handed out; the view stayed on its page.
    void externalLaunchRequested(const QUrl& url);
};

struct TesslyWebViewOptions {
    QUrl url;
    /// Run at the creation of every main-frame document, in the page's own world.
    QString bridgeScript;
    /// Asked for every navigation request.
    std::function<ViewerNavDecision(const ViewerNavigationAction&)> decide;
};

/// Builds a view; null when no engine is there.
using TesslyWebViewFactory = std::function<TesslyWebView*(const TesslyWebViewOptions& options, QWidget* parent)>;

/// The plug-in's root object.
class TesslyWebViewPlugin {
public:
    virtual ~TesslyWebViewPlugin() = default;
    virtual TesslyWebView* createView(const TesslyWebViewOptions& options, QWidget* parent) = 0;
};

class TesslyAgentPage final : public QWidget {
    Q_OBJECT
public:
    /// The URL and the bridge are made here, once: a retry reuses them, the token included.
    /// `websiteOrigin` empty: the process's website origin.
    TesslyAgentPage(ProviderContainer& container, const QString& agentId, const QString& accessToken,
                    TesslyWebViewFactory makeView, const QString& websiteOrigin = {}, QWidget* parent = nullptr);
    ~TesslyAgentPage() override;

    double progress() const { return m_progress; }
    bool failed() const { return m_failed; }
    const QUrl& url() const { return m_url; }
    TesslyWebView* webView() const { return m_view; }
    /// Back to loading: a new web view loads the page again.
    void retry();

private:
    void setProgress(int percent);
    void fail();
    void rebuild();

    ProviderContainer* m_container;
    QUrl m_url;
    QString m_bridgeScript;
    TesslyWebViewFactory m_makeView;
    double m_progress = 0.0;
    bool m_failed = false;
    QVBoxLayout* m_column = nullptr;
    LinearProgressIndicator* m_bar = nullptr;
    QPointer<QWidget> m_body;
    QPointer<TesslyWebView> m_view;
    WebViewCreationGuard::RecoveryAction m_recovery;
};

}  // namespace ostrel

#define OSTREL_TESSLY_WEB_PLUGIN_IID "com.quarrow.ostrel.TesslyWebViewPlugin/1"
Q_DECLARE_INTERFACE(ostrel::TesslyWebViewPlugin, OSTREL_TESSLY_WEB_PLUGIN_IID)
