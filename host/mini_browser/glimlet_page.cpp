#include "host/mini_browser/glimlet_page.h"

#include "host/mini_browser/glimlet_window.h"

#include <QWebEngineSettings>

namespace ostrel::host {

GlimletPage::GlimletPage(QWebEngineProfile* profile, GlimletWindow* window, QObject* parent)
    : QWebEnginePage(profile, parent), m_window(window) {
    // Qt WebEngine hands a navigation to a scheme it does not know (mail, telephone, any program's
    // own) to the desktop once acceptNavigationRequest lets it through; with schemes disallowed it
    // drops them before asking. Allowed here, every one of them reaches the window's decision, which
    // refuses it and hands it to App: nothing leaves the window by itself.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

bool GlimletPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return m_window && m_window->acceptNavigation(url);
}

QStringList GlimletPage::chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList& acceptedMimeTypes) {
    if (!m_window) return {};
    return m_window->chooseFiles(mode == FileSelectOpenMultiple, acceptedMimeTypes);
}

}  // namespace ostrel::host
