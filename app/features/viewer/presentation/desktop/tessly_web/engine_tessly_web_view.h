#pragma once

// The console's web view on Qt WebEngine: an off-the-record profile of its own, the bridge as a
// main-frame script at document creation, every navigation through the page's decision.
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"

#include <QWebEnginePage>

class QWebEngineProfile;
class QWebEngineView;

namespace ostrel {

class TesslyWebEnginePage final : public QWebEnginePage {
    Q_OBJECT
public:
    TesslyWebEnginePage(QWebEngineProfile* profile, std::function<ViewerNavDecision(const ViewerNavigationAction&)> decide,
                        QObject* parent);

Q_SIGNALS:
    void externalLaunchRequested(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    std::function<ViewerNavDecision(const ViewerNavigationAction&)> m_decide;
};

class EngineTesslyWebView final : public TesslyWebView {
    Q_OBJECT
public:
    EngineTesslyWebView(const TesslyWebViewOptions& options, QWidget* parent);
    ~EngineTesslyWebView() override;
    QWebEngineView* view() const { return m_view; }
    QWebEnginePage* page() const;

private:
    QWebEngineProfile* m_profile;
    QWebEngineView* m_view;
};

}  // namespace ostrel
