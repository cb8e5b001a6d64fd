#pragma once

#include "app/framework/channels/method_channel.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>

class QLabel;
class QMainWindow;
class QNetworkAccessManager;
class QToolBar;
class QWidget;

namespace ostrel::host {

class HoverPillButton;
class NavCircleButton;
class PannableImageView;
class ZoomingScrollView;

/// The host side of the "imageviewer" channel and its one window: `open` shows an image (local
/// copy first, else fetched), `close` hides the window; the user's choices go back as "onAction".
/// Decoding never blocks the UI thread: a worker decodes at screen size first, under an
/// allocation limit, and in full once the zoom passes the fitted scale. Every load carries a
/// sequence number, so a late result of an earlier image never replaces the shown one.
class ImageViewerWindowController : public QObject {
    Q_OBJECT
public:
    struct Options {
        /// Brings the main window forward before an action is reported.
        std::function<void()> showMainWindow;
        /// Remote images above this size are not fetched.
        qint64 maxRemoteBytes = 100LL * 1024 * 1024;
    };
    ImageViewerWindowController(MethodChannelBus& bus, Options options, QObject* parent = nullptr);
    ~ImageViewerWindowController() override;

    QCoro::Task<QVariant> handle(MethodCall call);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // For tests and the screenshots.
    QMainWindow* window() const;
    ZoomingScrollView* scrollView() const { return m_scrollView; }
    PannableImageView* imageView() const { return m_imageView; }
    QLabel* titleLabel() const { return m_titleLabel; }
    NavCircleButton* previousButton() const { return m_prevButton; }
    NavCircleButton* nextButton() const { return m_nextButton; }
    QToolBar* toolBar() const { return m_toolBar; }
    QString label(const QString& key) const;
    quint64 loadSequence() const { return m_sequence; }
    /// Hands a decoded image to the view as the load `sequence` would; stale ones are dropped.
    void deliverImage(quint64 sequence, const QImage& image, QSize original, bool full);

    void actionDownload() { sendAction(QStringLiteral("download")); }
    void actionForward() { sendAction(QStringLiteral("forward")); }
    void actionOpenInSystem() { sendAction(QStringLiteral("openInSystem")); }
    void actionScanQr() { sendAction(QStringLiteral("scanQr")); }
    void actionNavPrev() { sendNavigate(-1); }
    void actionNavNext() { sendNavigate(1); }
    void actionCopy();

private:
    void buildWindow();
    void applyAppearance(bool dark);
    void updateNavButtons();
    void loadImage(const QString& remoteUrl, const QString& localPath);
    void decodeLocal(quint64 sequence, const QString& path, bool full);
    void decodeBytes(quint64 sequence, const QByteArray& bytes, bool full);
    void decodeFull();
    void sendAction(const QString& action);
    void sendNavigate(int delta);
    void windowClosed();

    MethodChannel m_channel;
    Options m_options;
    class ViewerWindow;
    QPointer<ViewerWindow> m_window;
    ZoomingScrollView* m_scrollView = nullptr;
    PannableImageView* m_imageView = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolBar* m_toolBar = nullptr;
    QList<HoverPillButton*> m_toolButtons;
    NavCircleButton* m_prevButton = nullptr;
    NavCircleButton* m_nextButton = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_network;

    QString m_currentRemoteUrl;
    QString m_currentLocalPath;
    QString m_currentFileName;
    QHash<QString, QString> m_labels;
    bool m_navPrevEnabled = false;
    bool m_navNextEnabled = false;
    bool m_dark = false;
    quint64 m_sequence = 0;
    bool m_fullShown = false;
    /// What the full decode reads: a local path or the fetched bytes.
    QString m_sourcePath;
    QByteArray m_sourceBytes;
};

}  // namespace ostrel::host
