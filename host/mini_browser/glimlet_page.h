#pragma once

#include <QPointer>
#include <QWebEnginePage>

namespace ostrel::host {

class GlimletWindow;

/// The page of a Glimlet window: every navigation, in every frame, goes through the window's
/// decision, and a page's file input asks the window.
class GlimletPage : public QWebEnginePage {
    Q_OBJECT
public:
    GlimletPage(QWebEngineProfile* profile, GlimletWindow* window, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes) override;

private:
    QPointer<GlimletWindow> m_window;
};

}  // namespace ostrel::host
