/*
 * Applies the request policy at two points, on a profile's requests and on a page's navigations,
 * and keeps a hidden page from waiting on a person. The interceptor holds the policy and a page
 * reads it through its reference to that interceptor, so both points decide alike. The interceptor
 * must therefore outlive the pages made with it.
 */
#include "host/mini_browser/mini_browser_page.h"

#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "host/mini_browser/mini_browser_handler.h"

#include <QWebEngineSettings>

namespace ostrel::host {

// `policy` must not be null: interceptRequest and policy() dereference it directly.
MiniBrowserInterceptor::MiniBrowserInterceptor(std::shared_ptr<const FetchHostPolicy> policy, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), m_policy(std::move(policy)) {}

void MiniBrowserInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (miniBrowserBlocksRequest(info.requestUrl(), *m_policy)) info.block(true);
}

MiniBrowserPage::MiniBrowserPage(QWebEngineProfile* profile, const MiniBrowserInterceptor& interceptor, Mode mode,
                                 QObject* parent)
    : QWebEnginePage(profile, parent), m_interceptor(interceptor), m_mode(mode) {
    if (m_mode == Mode::Hidden) {
        setAudioMuted(true);
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }
}

bool MiniBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!miniBrowserBlocksRequest(url, m_interceptor.policy())) return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    // Only a main frame is reported, as the renderer fails its render on this signal; a refused
    // subframe leaves the render running.
    if (isMainFrame) Q_EMIT mainFrameBlocked(url);
    return false;
}

void MiniBrowserPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
    if (m_mode == Mode::Visible) QWebEnginePage::javaScriptAlert(securityOrigin, msg);
}

bool MiniBrowserPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
    // A hidden page gets false at once, as if the dialog was cancelled, so its script does not
    // wait for a click.
    return m_mode == Mode::Visible && QWebEnginePage::javaScriptConfirm(securityOrigin, msg);
}

bool MiniBrowserPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                                       QString* result) {
    return m_mode == Mode::Visible && QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);
}

QStringList MiniBrowserPage::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                                         const QStringList& acceptedMimeTypes) {
    if (m_mode == Mode::Hidden) return {};
    return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
}

}  // namespace ostrel::host
