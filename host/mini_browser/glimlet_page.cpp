#include "host/mini_browser/glimlet_page.h"

#include "host/mini_browser/glimlet_window.h"

#include <QWebEngineSettings>

namespace ostrel::host {

GlimletPage::GlimletPage(QWebEngineProfile* profile, GlimletWindow* window, QObject* parent)
    : QWebEnginePage(profile, parent), m_window(window) {
    // Left to itself, Qt WebEngine hands a navigation to a scheme it does not know to the desktop;
    // here only the window's decision may send a URL out, and only to App.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

bool GlimletPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return m_window && m_window->acceptNavigation(url);
}

QStringList GlimletPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList& acceptedMimeTypes) {
    if (!m_window) return {};
    return m_window->chooseFiles(mode == FileSelectOpenMultiple, acceptedMimeTypes);
}

}  // namespace ostrel::host
