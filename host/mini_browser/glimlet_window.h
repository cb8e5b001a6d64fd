#pragma once

// One Glimlet host in a window of its own: a toolbar (Back, forward navigation, the title with the
// Glimlet's icon and name, Discuss, Forward, Reload) over a web view whose profile is off the record
// and the window's alone, so nothing of one Glimlet or one opening reaches the next. The window keeps
// the user on its host: every navigation, pop-up, frame or download that leaves it is cancelled and
// handed to App as "openExternal", and requests of schemes that are not web schemes are blocked
// outright, so no page can start a desktop program by itself. GlimletWindowController makes, loads
// and ends the windows.
#include "host/mini_browser/glimlet_policy.h"

#include <QHash>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <memory>

class QToolBar;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace ostrel::host {

class GlimletContainerWindow;
class GlimletPage;
class GlimletRequestInterceptor;
class GlimletWindowController;
class HoverPillButton;

class GlimletWindow : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kWindowSize{1024, 768};
    /// The accent the mark is tinted in.
    static constexpr QRgb kAccent = 0xffff812a;
    /// A favicon larger than this is not read.
    static constexpr qint64 kFaviconMaxBytes = 1024 * 1024;

    /// The texts of the toolbar and of the microphone prompt; "open" replaces them.
    struct Labels {
        QString reload = QStringLiteral("刷新");
        QString forward = QStringLiteral("转发");
        QString discuss = QStringLiteral("与 Agent 讨论");
        QString navBack = QStringLiteral("后退");
        QString navForward = QStringLiteral("前进");
        QString micTitle = QStringLiteral("“{name}” 想使用你的麦克风");
        QString micBody = QStringLiteral("允许后,直到你关闭它之前它都能使用麦克风;关闭即失效。");
        QString micAllow = QStringLiteral("允许");
        QString micDeny = QStringLiteral("不允许");
    };

    /// A download in progress, entered when it is accepted.
    struct DownloadJob {
        QString url;
        QString mime;
        /// The name the page suggested, as it came.
        QString suggested;
        QString path;
    };

    GlimletWindow(QString host, GlimletWindowController* manager);
    ~GlimletWindow() override;

    const QString& host() const { return m_host; }

    // Settings that "open" applies before a load.
    Labels labels;
    bool canDiscuss = false;
    QImage markImage;
    QString lockedHost;
    QString currentUrl;

    /// Makes the native window, its toolbar and its web view; once.
    void buildWindow();
    bool isBuilt() const { return m_window != nullptr; }
    void setDark(bool dark);
    bool isDark() const { return m_dark; }
    /// Loads `url`; with a token, once the auth cookie is in the store (or after the grace).
    void load(const QUrl& url, const QString& token);
    void bringToFront();
    /// Ends the window for the manager: no close notification reaches it.
    void tearDown();

    bool isInternal(const QUrl& url) const { return glimletUrlIsInternal(url, lockedHost); }

    // The title item and its icon.
    void setDisplayName(const QString& name);
    const QString& displayName() const { return m_displayName; }
    void updateTitleIcon();
    void updateTitleItemSize();
    void loadFavicon(const QUrl& pageUrl);
    /// Shows `favicon` when it belongs to this window's host.
    void applyFavicon(const QString& host, const QImage& favicon);

    // Toolbar actions.
    void actionReload();
    void actionNavBack();
    void actionNavForward();
    void actionDiscuss();
    void actionForward();

    // What the page asks of its window.
    bool acceptNavigation(const QUrl& url);
    QStringList chooseFiles(bool multiple, const QStringList& acceptedMimeTypes);

    bool micGranted() const { return m_micGranted; }
    GlimletContainerWindow* window() const { return m_window.get(); }
    QWebEngineView* view() const { return m_view; }
    GlimletPage* page() const { return m_page; }
    QWebEngineProfile* profile() const { return m_profile.get(); }
    QToolBar* toolbar() const { return m_toolbar; }
    QToolButton* titleButton() const { return m_titleButton; }
    HoverPillButton* navBackButton() const { return m_navBackButton; }
    HoverPillButton* navForwardButton() const { return m_navForwardButton; }
    /// The microphone prompt while it is shown.
    QMessageBox* micPrompt() const { return m_micPrompt; }
    const QHash<QWebEngineDownloadRequest*, DownloadJob>& downloadJobs() const { return m_downloadJobs; }

Q_SIGNALS:
    /// The page's own load began (after the cookie, when there is one).
    void loadStarted(const QUrl& url);

private:
    void buildToolbar();
    HoverPillButton* makePillButton(const QString& objectName, const QString& text, const QString& icon,
                                     void (GlimletWindow::*action)());
    void retintIcons();
    void startLoad(const QUrl& url);
    void onTitleChanged(const QString& title);
    void onUrlChanged();
    void onRenderProcessTerminated(int status);
    void onDownloadRequested(QWebEngineDownloadRequest* download);
    void onDownloadStateChanged(QWebEngineDownloadRequest* download);
    void onFeaturePermissionRequested(const QUrl& origin, int feature);
    void answerMicrophone(bool granted);
    void send(const QString& action, const QString& url);

    const QString m_host;
    QPointer<GlimletWindowController> m_manager;
    // Destroyed bottom up: the window (with the view) and the page before the profile, the profile
    // before its interceptor.
    std::unique_ptr<GlimletRequestInterceptor> m_interceptor;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<GlimletContainerWindow> m_window;
    GlimletPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    QToolBar* m_toolbar = nullptr;
    QPointer<QToolButton> m_titleButton;
    HoverPillButton* m_navBackButton = nullptr;
    HoverPillButton* m_navForwardButton = nullptr;
    QList<HoverPillButton*> m_pillButtons;
    QString m_displayName;
    bool m_dark = false;
    bool m_isTearingDown = false;
    bool m_pageLoaded = false;
    // The load a token waits for: started by the cookie's arrival in the store or by the grace.
    quint64 m_loadGeneration = 0;
    bool m_micGranted = false;
    QPointer<QMessageBox> m_micPrompt;
    QList<QUrl> m_micWaiting;
    QHash<QWebEngineDownloadRequest*, DownloadJob> m_downloadJobs;
};

}  // namespace ostrel::host
