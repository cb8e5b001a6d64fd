/*
 * Shows one image at a time in a separate window, opened over the "imageviewer" channel, and sends
 * the user's actions back over the same channel. An open call reaches handle, which builds the
 * window once and then runs loadImage; the file or downloaded bytes are decoded on a worker and
 * come back through deliverImage. A first decode is limited to the screen's size, and magnifying
 * asks decodeFull for the rest. m_sequence ties each download and decode to its image: a new load
 * or a closed window raises it, and results with an older number are dropped.
 */
#include "host/image_viewer/image_viewer_window_controller.h"

#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/picture_scaling.h"
#include "host/channels/channel_binding.h"
#include "host/image_viewer/hover_pill_button.h"
#include "host/image_viewer/nav_circle_button.h"
#include "host/image_viewer/pannable_image_view.h"
#include "host/image_viewer/zooming_scroll_view.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLayout>
#include <QLabel>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolBar>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel::host {

namespace {

/// The most a single decode may allocate; a crafted image that claims more is refused.
constexpr int kViewerAllocationLimitMb = 256;

// The image may be smaller than the picture itself; `original` is the picture's upright size,
// against which deliverImage decides whether more detail remains.
struct DecodedImage {
    QImage image;
    QSize original;
};

/// Runs on a worker. The first pass decodes at most `screen` (magnification keeps counting the
/// original pixels); `full` decodes everything, unless that alone would pass the limit.
DecodedImage decodeViewerImage(QString path, QByteArray bytes, QSize screen, bool full) {
    // Declared before the reader, so it outlives it; the reader draws on the buffer until the
    // decode is done.
    QBuffer buffer(&bytes);
    QImageReader reader;
    if (path.isEmpty()) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(path);
    }
    reader.setAutoTransform(true);
    // Read from the header without decoding the pixels, and invalid when the format does not tell
    // it.
    QSize original = reader.size();
    // The header gives the stored size, before rotation. The bit is also set for 270 degrees and
    // the mirrored quarter turns, so a photo stored as 4000 × 3000 with such a turn counts as 3000
    // × 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) original.transpose();
    const qint64 limit = qint64(kViewerAllocationLimitMb) * 1024 * 1024;
    // At 4 bytes a pixel, 256 MB holds 8192 × 8192. A 10000 × 8000 picture needs 320,000,000 bytes
    // and is over the limit of 268,435,456. The 64-bit product keeps large sizes from overflowing.
    const bool tooBig = original.isValid() && qint64(original.width()) * original.height() * 4 > limit;
    QSize scaled;
    // Over the limit, even a full decode is reduced to the screen. Otherwise only the first pass
    // is, and only when the picture is larger than the screen in either direction.
    if (original.isValid() && (tooBig || (!full && (original.width() > screen.width() || original.height() > screen.height())))) {
        // On a 1920 × 1080 screen, a 6000 × 4000 picture becomes 1620 × 1080.
        scaled = original.scaled(screen, Qt::KeepAspectRatio);
        // Turned back to the stored orientation that reader.size() uses: an upright 3000 × 4000
        // picture fits as 810 × 1080 and is asked for as 1080 × 810.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
    }
    DecodedImage decoded{readPictureAt(reader, scaled), original};
    // Without a size in the header, the decoded image is the only measure, and it then counts as
    // shown in full.
    if (!decoded.original.isValid()) decoded.original = decoded.image.size();
    return decoded;
}

// Puts the colour into the SVG text before rendering, so an icon cannot change colour later and
// must be made again. A missing resource gives an empty icon.
QIcon tintedIcon(const QString& name, const QColor& color, int size) {
    QFile file(QStringLiteral(":/ostrel/host/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    // One pixmap each for normal and double-density screens: size 16 gives 16 and 32 pixels.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        // Set only after painting, so that the renderer fills the whole pixmap in plain pixels.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

const QString kViewerDefaultName = QStringLiteral("图片");

}  // namespace

/// The viewer's top-level window: closing it (button, Escape, window menu) tells the controller.
class ImageViewerWindowController::ViewerWindow : public QMainWindow {
public:
    explicit ViewerWindow(std::function<void()> onClose) : m_onClose(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // The controller drops its state first; the base class then lets the close go on. The
        // window is hidden, not deleted, and the next open call uses it again.
        if (m_onClose) m_onClose();
        QMainWindow::closeEvent(event);
    }

private:
    std::function<void()> m_onClose;
};

// The keys of m_labels are the argument names of the open call: handle walks this map, so a label
// not listed here is never read. The texts given here hold until a call brings others.
ImageViewerWindowController::ImageViewerWindowController(MethodChannelBus& bus, Options options, QObject* parent)
    : QObject(parent),
      m_channel(bus, QStringLiteral("imageviewer"), ChannelSide::Host),
      m_options(std::move(options)),
      m_currentFileName(kViewerDefaultName),
      m_labels{{QStringLiteral("forwardLabel"), QStringLiteral("转发")},
               {QStringLiteral("downloadLabel"), QStringLiteral("下载")},
               {QStringLiteral("scanQrLabel"), QStringLiteral("识别二维码")},
               {QStringLiteral("openExternalLabel"), QStringLiteral("用系统打开")},
               {QStringLiteral("copyLabel"), QStringLiteral("复制图片")},
               {QStringLiteral("prevLabel"), QStringLiteral("上一张")},
               {QStringLiteral("nextLabel"), QStringLiteral("下一张")}} {
    // This limit is static in Qt and applies to image readers in the whole process, not just to
    // the viewer's.
    QImageReader::setAllocationLimit(kViewerAllocationLimitMb);
    bindChannel(m_channel, this);
}

ImageViewerWindowController::~ImageViewerWindowController() {
    m_channel.setMethodCallHandler({});
    // The window has no parent, so the controller deletes it. Its close callback holds a bare
    // `this` and must not outlive the controller. Deleting null, when no window was built, does
    // nothing.
    delete m_window.data();
}

QMainWindow* ImageViewerWindowController::window() const { return m_window.data(); }

QString ImageViewerWindowController::label(const QString& key) const { return m_labels.value(key); }

QCoro::Task<QVariant> ImageViewerWindowController::handle(MethodCall call) {
    if (call.method == QLatin1String("close")) {
        // Hiding sends no close event, so windowClosed does not run and the image stays loaded.
        if (m_window) m_window->hide();
        co_return QVariant();
    }
    if (call.method != QLatin1String("open")) throw NotImplementedException(m_channel.name(), call.method);
    const std::optional<QVariantMap> arguments = channelMap(call.arguments);
    if (!arguments) throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("expected map"));
    const auto text = [&arguments](const QString& key) { return channelString(arguments->value(key)).value_or(QString()); };
    const auto flag = [&arguments](const QString& key) { return channelBool(arguments->value(key)).value_or(false); };
    // Labels stick, even when the rest of the call is refused.
    for (auto it = m_labels.begin(); it != m_labels.end(); ++it)
        if (const QString value = text(it.key()); !value.isEmpty()) it.value() = value;
    const QString remoteUrl = text(QStringLiteral("remoteUrl"));
    const QString localPath = text(QStringLiteral("localPath"));
    if (remoteUrl.isEmpty() && localPath.isEmpty())
        throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("remoteUrl or localPath required"));
    const QString fileName = channelString(arguments->value(QStringLiteral("fileName"))).value_or(kViewerDefaultName);
    const QString title = channelString(arguments->value(QStringLiteral("title"))).value_or(fileName);
    // Reached only with a usable source, so a refused call leaves the image on show and its
    // actions as they were.
    m_currentRemoteUrl = remoteUrl;
    m_currentLocalPath = localPath;
    m_currentFileName = fileName;
    m_navPrevEnabled = flag(QStringLiteral("navPrev"));
    m_navNextEnabled = flag(QStringLiteral("navNext"));
    // The steps below use widgets that buildWindow makes, so it has to come first.
    if (!m_window) buildWindow();
    applyAppearance(flag(QStringLiteral("dark")));
    m_window->setWindowTitle(title);
    if (m_titleLabel) m_titleLabel->setText(title);
    updateNavButtons();
    loadImage(remoteUrl, localPath);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Key presses should go to the image rather than to a button.
    m_imageView->setFocus();
    co_return QVariant();
}

// Builds the window and its widgets once, on the first open call. It leaves the toolbar without
// icons and the navigation buttons unplaced: applyAppearance supplies the icons, and eventFilter
// the positions.
void ImageViewerWindowController::buildWindow() {
    auto* window = new ViewerWindow([this] { windowClosed(); });
    m_window = window;
    window->setObjectName(QStringLiteral("ImageViewerWindow"));
    window->resize(900, 700);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(450, 350));

    m_toolBar = new QToolBar(window);
    m_toolBar->setObjectName(QStringLiteral("ImageViewerToolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // QMainWindow can offer to hide its toolbars; this and the context menu policy below keep the
    // toolbar in place.
    m_toolBar->toggleViewAction()->setEnabled(false);
    window->setContextMenuPolicy(Qt::NoContextMenu);
    const auto spacer = [window] {
        auto* space = new QWidget(window);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return space;
    };
    // The title sits centred; the four actions trail it.
    auto* leading = spacer();
    // Holds 136 pixels on the left against the four 30-pixel buttons on the right, so that the
    // title stays near the middle.
    leading->setMinimumWidth(4 * 34);
    m_toolBar->addWidget(leading);
    m_titleLabel = new QLabel(window);
    m_titleLabel->setObjectName(QStringLiteral("ImageViewerTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_toolBar->addWidget(m_titleLabel);
    m_toolBar->addWidget(spacer());
    const struct {
        const char* id;
        const char* label;
        const char* icon;
        void (ImageViewerWindowController::*action)();
    } items[] = {
        {"ImageViewerScanQr", "scanQrLabel", "viewer_scan_qr", &ImageViewerWindowController::actionScanQr},
        {"ImageViewerDownload", "downloadLabel", "viewer_download", &ImageViewerWindowController::actionDownload},
        {"ImageViewerForward", "forwardLabel", "viewer_forward", &ImageViewerWindowController::actionForward},
        {"ImageViewerOpenInSystem", "openExternalLabel", "viewer_open_external", &ImageViewerWindowController::actionOpenInSystem},
    };
    for (const auto& item : items) {
        auto* button = new HoverPillButton(window);
        button->setObjectName(QLatin1String(item.id));
        // applyAppearance reads this name back to draw the icon again in the current text colour.
        button->setProperty("iconName", QLatin1String(item.icon));
        const QString text = m_labels.value(QLatin1String(item.label));
        button->setToolTip(text);
        button->setAccessibleName(text);
        connect(button, &QToolButton::clicked, this, item.action);
        m_toolBar->addWidget(button);
        m_toolButtons.append(button);
    }
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);

    auto* content = new QWidget(window);
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new ZoomingScrollView(content);
    m_imageView = new PannableImageView;
    m_imageView->setObjectName(QStringLiteral("ImageViewerImage"));
    // The callbacks live in the widgets, so they check a QPointer rather than trust `this`.
    QPointer<ImageViewerWindowController> self(this);
    m_imageView->onNavigate = [self](int delta) {
        if (self) self->sendNavigate(delta);
    };
    m_scrollView->setImageView(m_imageView);
    // The magnification itself does not matter here; any report of it asks for the full picture,
    // and decodeFull ignores repeats.
    m_scrollView->onMagnified = [self](double) {
        if (self) self->decodeFull();
    };
    layout->addWidget(m_scrollView);

    const struct {
        const char* text;
        void (ImageViewerWindowController::*action)();
    } menu[] = {{"copyLabel", &ImageViewerWindowController::actionCopy},
                {"forwardLabel", &ImageViewerWindowController::actionForward},
                {"downloadLabel", &ImageViewerWindowController::actionDownload},
                {"scanQrLabel", &ImageViewerWindowController::actionScanQr},
                {nullptr, nullptr},
                {"openExternalLabel", &ImageViewerWindowController::actionOpenInSystem}};
    // The entry without a text becomes the separator.
    for (const auto& entry : menu) {
        auto* action = new QAction(m_imageView);
        if (!entry.text) {
            action->setSeparator(true);
        } else {
            action->setText(m_labels.value(QLatin1String(entry.text)));
            connect(action, &QAction::triggered, this, entry.action);
        }
        m_imageView->addAction(action);
    }

    // Both navigation buttons are children of the content but not in its layout, so that they can
    // float above the image. Their icons stay white in either appearance.
    m_prevButton = new NavCircleButton(content);
    m_prevButton->setObjectName(QStringLiteral("ImageViewerPrevious"));
    m_prevButton->setIcon(tintedIcon(QStringLiteral("viewer_chevron_left"), Qt::white, 17));
    connect(m_prevButton, &QToolButton::clicked, this, &ImageViewerWindowController::actionNavPrev);
    m_nextButton = new NavCircleButton(content);
    m_nextButton->setObjectName(QStringLiteral("ImageViewerNext"));
    m_nextButton->setIcon(tintedIcon(QStringLiteral("viewer_chevron_right"), Qt::white, 17));
    connect(m_nextButton, &QToolButton::clicked, this, &ImageViewerWindowController::actionNavNext);
    content->installEventFilter(this);
    window->setCentralWidget(content);
    m_network = std::make_unique<QNetworkAccessManager>();
}

bool ImageViewerWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Filters for the central widget only. In a content area of 900 × 640, the 36-pixel buttons
    // sit at (16, 302) and (848, 302).
    if (event->type() == QEvent::Resize && m_window && watched == m_window->centralWidget()) {
        auto* content = static_cast<QWidget*>(watched);
        const int y = (content->height() - 36) / 2;
        m_prevButton->move(16, y);
        m_nextButton->move(content->width() - 16 - 36, y);
        // Raised so that the scroll view, which fills the same area, does not cover them.
        m_prevButton->raise();
        m_nextButton->raise();
    }
    return QObject::eventFilter(watched, event);
}

void ImageViewerWindowController::applyAppearance(bool dark) {
    m_dark = dark;
    // Starting from the style's own palette each time lets a light call undo the colours of an
    // earlier dark one.
    QPalette palette = m_window->style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Button, QColor(0x2a, 0x2a, 0x2a));
        palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    }
    m_window->setPalette(palette);
    m_scrollView->setBackgroundRole(QPalette::Window);
    m_scrollView->viewport()->setAutoFillBackground(true);
    const QColor ink = palette.color(QPalette::WindowText);
    // The tint is part of the icon's pixels, so each icon is drawn anew; m_toolButtons holds just
    // the toolbar's buttons.
    for (HoverPillButton* button : std::as_const(m_toolButtons)) {
        button->setIcon(tintedIcon(button->property("iconName").toString(), ink, 16));
        button->setDark(dark);
    }
}

void ImageViewerWindowController::updateNavButtons() {
    m_prevButton->setVisible(m_navPrevEnabled);
    m_nextButton->setVisible(m_navNextEnabled);
    m_prevButton->setToolTip(m_labels.value(QStringLiteral("prevLabel")));
    m_nextButton->setToolTip(m_labels.value(QStringLiteral("nextLabel")));
}

// Drops the old image at once, then takes the local file if Qt can read it and otherwise the
// remote address. If neither can be used, the view stays empty and no error is reported.
void ImageViewerWindowController::loadImage(const QString& remoteUrl, const QString& localPath) {
    // From here on, results still under way for the previous image carry an older number and are
    // ignored.
    const quint64 sequence = ++m_sequence;
    m_fullShown = false;
    m_sourcePath.clear();
    m_sourceBytes.clear();
    m_imageView->clear();
    m_imageView->setAccessibleName(QString());
    m_scrollView->fitToWindow();
    if (!localPath.isEmpty() && QFileInfo(localPath).isFile() && QImageReader(localPath).canRead()) {
        m_sourcePath = localPath;
        decodeLocal(sequence, localPath, false);
        return;
    }
    const QUrl url(remoteUrl);
    const QString scheme = url.scheme().toLower();
    // Only web addresses are fetched; a file or data URL in remoteUrl is not loaded.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    const qint64 limit = m_options.maxRemoteBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        // `total` is -1 while the server gives no length, so the bytes received are checked as
        // well. Aborting ends in `finished` with an error, where the reply is dropped.
        if (received > limit || total > limit) reply->abort();
    });
    QPointer<ImageViewerWindowController> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, sequence, limit] {
        // Comes before the checks, so that the reply is also freed on a failure or for an outdated
        // image.
        reply->deleteLater();
        if (!self || sequence != self->m_sequence || reply->error() != QNetworkReply::NoError) return;
        const QByteArray bytes = reply->readAll();
        if (bytes.size() > limit) return;
        // Kept so that decodeFull can decode again without a second download.
        self->m_sourceBytes = bytes;
        self->decodeBytes(sequence, bytes, false);
    });
}

void ImageViewerWindowController::decodeLocal(quint64 sequence, const QString& path, bool full) {
    // Device pixels, not logical ones: a 1440 × 900 screen at ratio 2 allows 2880 × 1800, enough
    // for a sharp first view.
    const QSize screen = m_window && m_window->screen() ? m_window->screen()->size() * m_window->screen()->devicePixelRatio()
                                                        : QSize(1920, 1080);
    QPointer<ImageViewerWindowController> self(this);
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps copies
    // of its parameters, whereas captures would go with the lambda object at the first suspension.
    fireAndForget(
        [](QPointer<ImageViewerWindowController> self, quint64 sequence, QString path, QSize screen, bool full) -> QCoro::Task<void> {
            QFuture<DecodedImage> decoding = QtConcurrent::run(&decodeViewerImage, path, QByteArray(), screen, full);
            const DecodedImage decoded = co_await decoding;
            // The controller may be destroyed while the worker decodes; the worker itself touches
            // no widget.
            if (self) self->deliverImage(sequence, decoded.image, decoded.original, full);
        }(self, sequence, path, screen, full),
        QStringLiteral("imageviewer.decode"));
}

// The counterpart of decodeLocal for downloaded bytes: the empty path makes decodeViewerImage read
// from memory. Passing the QByteArray on shares its data and copies no pixels.
void ImageViewerWindowController::decodeBytes(quint64 sequence, const QByteArray& bytes, bool full) {
    const QSize screen = m_window && m_window->screen() ? m_window->screen()->size() * m_window->screen()->devicePixelRatio()
                                                        : QSize(1920, 1080);
    QPointer<ImageViewerWindowController> self(this);
    fireAndForget(
        [](QPointer<ImageViewerWindowController> self, quint64 sequence, QByteArray bytes, QSize screen, bool full) -> QCoro::Task<void> {
            QFuture<DecodedImage> decoding = QtConcurrent::run(&decodeViewerImage, QString(), bytes, screen, full);
            const DecodedImage decoded = co_await decoding;
            if (self) self->deliverImage(sequence, decoded.image, decoded.original, full);
        }(self, sequence, bytes, screen, full),
        QStringLiteral("imageviewer.decode"));
}

void ImageViewerWindowController::deliverImage(quint64 sequence, const QImage& image, QSize original, bool full) {
    // A late result of an image the user has paged away from.
    if (sequence != m_sequence || image.isNull() || !m_imageView) return;
    // The full picture replaces the reduced one in place. No fit is asked for, since the user has
    // just magnified the image.
    if (full) {
        m_imageView->setImage(image, original);
        m_fullShown = true;
        return;
    }
    m_imageView->setImage(image, original);
    // Screen readers (and the journeys) learn that the picture is there, and which one.
    m_imageView->setAccessibleName(m_currentFileName);
    // A picture that fits the screen is already complete after the first pass, so magnifying it
    // starts no second decode.
    m_fullShown = image.size() == original;
    // The fit needs the visible area's real size, also right after the window first shows.
    if (m_window) {
        // Pending layout work is done now; otherwise fitToWindow could measure the view at a size
        // from before the layout ran.
        if (m_window->layout()) m_window->layout()->activate();
        if (m_window->centralWidget() && m_window->centralWidget()->layout()) m_window->centralWidget()->layout()->activate();
    }
    m_scrollView->fitToWindow();
}

void ImageViewerWindowController::decodeFull() {
    if (m_fullShown || !m_imageView || !m_imageView->hasImage()) return;
    // Set before the decode is done, since magnifying reports repeatedly and would otherwise start
    // a decode each time. loadImage resets it for the next image.
    m_fullShown = true;
    if (!m_sourcePath.isEmpty())
        decodeLocal(m_sequence, m_sourcePath, true);
    else if (!m_sourceBytes.isEmpty())
        decodeBytes(m_sequence, m_sourceBytes, true);
}

void ImageViewerWindowController::sendAction(const QString& action) {
    // Both are empty once the window was closed, and there is then nothing to act on.
    if (m_currentRemoteUrl.isEmpty() && m_currentLocalPath.isEmpty()) return;
    // The main window comes forward and the viewer steps behind it before the call is sent, so
    // that whatever answers the action is not covered.
    if (m_options.showMainWindow) m_options.showMainWindow();
    if (m_window) m_window->lower();
    const QVariantMap arguments{{QStringLiteral("action"), action},
                                {QStringLiteral("remoteUrl"), m_currentRemoteUrl},
                                {QStringLiteral("localPath"), m_currentLocalPath},
                                {QStringLiteral("fileName"), m_currentFileName}};
    fireAndForget(m_channel.invokeMethod(QStringLiteral("onAction"), arguments), QStringLiteral("imageviewer.onAction"));
}

void ImageViewerWindowController::sendNavigate(int delta) {
    // Negative means previous; everything else, zero included, counts as next. The image view can
    // ask for a step while the matching button is hidden, so the flags are checked here too.
    if (delta < 0 ? !m_navPrevEnabled : !m_navNextEnabled) return;
    const QVariantMap arguments{{QStringLiteral("action"), QStringLiteral("navigate")}, {QStringLiteral("delta"), qint64(delta)}};
    fireAndForget(m_channel.invokeMethod(QStringLiteral("onAction"), arguments), QStringLiteral("imageviewer.onAction"));
}

void ImageViewerWindowController::actionCopy() {
    // Copies the decoded pixels from the view, not the file or address, so there is nothing to
    // copy until an image has arrived.
    if (!m_imageView || !m_imageView->hasImage()) return;
    QGuiApplication::clipboard()->setImage(m_imageView->image());
}

// Lets go of the image and its source while the window object stays for the next open call.
// Clearing both addresses also makes sendAction do nothing.
void ImageViewerWindowController::windowClosed() {
    // A download still running is not aborted; its result is thrown away because the number no
    // longer matches.
    ++m_sequence;
    if (m_imageView) m_imageView->clear();
    m_currentRemoteUrl.clear();
    m_currentLocalPath.clear();
    m_sourceBytes.clear();
    m_sourcePath.clear();
}

}  // namespace ostrel::host
