/*
 * Draws a single-picture message and keeps its box, loads and overlays in step with the message.
 * `render` is the hub: a new message, a window of another width, a probe result and a retry lead
 * back to it, and it lays out, starts what is missing, then repaints. Loads run through `runLoad`,
 * which drops results for a bubble that is gone; generation numbers drop those a newer load has
 * replaced. The outcome lands in a few members from which `shown` derives what `paintPicture`
 * draws. Layout has to come before loading, since the decode width is taken from it.
 */
#include "app/features/chat/presentation/bubbles/image_bubble.h"

#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/upload_providers.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/framework/logging/logger.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/tap_tolerant_region.h"
#include "app/features/chat/logic/chat_image_gallery.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/presentation/bubbles/delayed_sending_indicator.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/image_cache.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr qreal kImageBubbleMaxHeight = 240;
constexpr qreal kImageBubbleMinLongSide = 96;
// Also sets the probe's decode width, which must not depend on a picture size that is still
// unknown.
constexpr qreal kImageBubbleWindowShare = 0.6;
constexpr qreal kImageBubbleRadius = 16;
constexpr int kImageBubbleGlyph = 32;
constexpr qreal kImageBubbleUploadDiameter = 36;

const Logger imageBubbleLog(QStringLiteral("image_bubble"));

// Tells `runLoad` which generation counter a finished load is checked against and which members
// take its result.
enum ImageBubbleLoadKind { kNetworkLoad = 0, kProbeLoad = 1, kLocalLoad = 2 };

// Shared by the picture and the upload scrim, so their rounded corners coincide.
QPainterPath imageBubbleClip(const QRectF& box) {
    QPainterPath path;
    path.addRoundedRect(box, kImageBubbleRadius, kImageBubbleRadius);
    return path;
}

/// An icon over a small label, centred and shrunk to fit `box`.
void paintImageBubbleNotice(QPainter& painter, const QRectF& box, int codePoint, const QString& text,
                            const QColor& colour) {
    const QFont font = ThemeContext::instance().font(AppTextStyles::labelSmall());
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text);
    const qreal contentWidth = std::max<qreal>(kImageBubbleGlyph, textWidth);
    const qreal contentHeight = kImageBubbleGlyph + 4 + metrics.height();
    // Shrinks but never enlarges, leaving 4 pixels free on either side: content 100 wide in a box
    // 58 wide gets (58 - 8) / 100 = 0.5. A box 8 or less in either direction gives no positive
    // scale, and nothing is drawn.
    const qreal scale = std::min({1.0, (box.width() - 8) / contentWidth, (box.height() - 8) / contentHeight});
    if (scale <= 0) return;
    painter.save();
    painter.translate(box.center());
    painter.scale(scale, scale);
    // The origin is now the centre of the box, so icon and label are placed around zero and scale
    // about that centre.
    const QRectF icon(-kImageBubbleGlyph / 2.0, -contentHeight / 2, kImageBubbleGlyph, kImageBubbleGlyph);
    AppIcons::paint(painter, icon, codePoint, colour);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(-contentWidth / 2, icon.bottom() + 4, contentWidth, metrics.height()), Qt::AlignCenter,
                     text);
    painter.restore();
}

}  // namespace

/// The scrim over a picture that is uploading, with the upload's fraction (or an indeterminate
/// spinner while there is none).
class ImageUploadScrim : public QWidget {
public:
    explicit ImageUploadScrim(QWidget* parent = nullptr) : QWidget(parent) {
        m_spinner = new CircularProgressIndicator(kImageBubbleUploadDiameter, 2, this);
        m_spinner->setColor(KitColors::onImageScrim());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_spinner, 0, Qt::AlignCenter);
        // Lets taps through to the picture below, which stays tappable during an upload.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setFraction(std::optional<double> fraction) {
        m_fraction = fraction;
        // Tests whether there is a fraction, not its value: at 0.0 the spinner is already hidden
        // and the painted ring, still empty, takes over.
        m_spinner->setVisible(!fraction);
        update();
    }
    // The scrim asks for no room of its own; the layouts stretch it over the picture, whose size
    // the bubble alone decides.
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(imageBubbleClip(rect()));
        painter.fillRect(rect(), ThemeContext::instance().palette().imageScrim);
        if (!m_fraction) return;
        // The pen is centred on the arc, so a diameter of 34 with a stroke of 2 reaches the
        // spinner's outer 36.
        const qreal d = kImageBubbleUploadDiameter - 2;
        const QRectF ring(QPointF(width() / 2.0 - d / 2, height() / 2.0 - d / 2), QSizeF(d, d));
        QPen pen(KitColors::onImageScrim(), 2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
        // therefore starts at the top and the minus sign runs it clockwise: 0.25 spans -1440, a
        // quarter turn.
        painter.drawArc(ring, 90 * 16, -int(std::lround(*m_fraction * 360 * 16)));
    }

private:
    CircularProgressIndicator* m_spinner;
    std::optional<double> m_fraction;
};

/// The picture box itself: picture, placeholder or tile, the failure scrim, and the border.
class ImageBubblePicture : public QWidget {
public:
    // Keeps no picture state; painting is handed back to the bubble, which is also the parent and
    // so outlives this widget's use of the pointer.
    explicit ImageBubblePicture(ImageBubble* bubble) : QWidget(bubble), m_bubble(bubble) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        m_bubble->paintPicture(painter, QRectF(rect()));
    }

private:
    ImageBubble* m_bubble;
};

std::optional<QSize> imageBubbleSourceSize(const MediaFragment& media, std::optional<QSize> probed) {
    // A message carrying just one side counts as carrying none, because no aspect ratio follows
    // from it.
    if (media.width.value_or(0) > 0 && media.height.value_or(0) > 0)
        return QSize(int(*media.width), int(*media.height));
    return probed;
}

QSizeF imageBubbleMaxSize(std::optional<QSize> source, qreal windowWidth, qreal devicePixelRatio) {
    const qreal windowLimit = kImageBubbleWindowShare * windowWidth;
    if (!source) return {windowLimit, kImageBubbleMaxHeight};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    qreal w = source->width() / ratio;
    qreal h = source->height() / ratio;
    const qreal longSide = std::max(w, h);
    // Tiny pictures are scaled up evenly: 48 × 24 at ratio 1 grows by 96 / 48 = 2 to 96 × 48. The
    // window and height limits still apply afterwards.
    if (longSide > 0 && longSide < kImageBubbleMinLongSide) {
        const qreal grow = kImageBubbleMinLongSide / longSide;
        w *= grow;
        h *= grow;
    }
    return {std::min(windowLimit, w), std::min(kImageBubbleMaxHeight, h)};
}

// Fits by width first and falls back to height. A 4000 × 3000 picture in a window 1000 wide at
// ratio 2 has the limit 600 × 240; width 600 would need height 450, so height becomes 240 and
// width 320.
QSizeF imageBubbleDisplaySize(std::optional<QSize> source, qreal windowWidth, qreal devicePixelRatio) {
    const QSizeF limit = imageBubbleMaxSize(source, windowWidth, devicePixelRatio);
    const qreal aspect = source && source->height() > 0 ? qreal(source->width()) / source->height() : 4.0 / 3.0;
    qreal width = std::max<qreal>(0, limit.width());
    qreal height = width / aspect;
    if (height > limit.height()) {
        height = std::max<qreal>(0, limit.height());
        width = height * aspect;
    }
    return {width, height};
}

ImageBubble::ImageBubble(ProviderContainer& container, Message message, MediaFragment media, OpenViewer onOpen,
                         QWidget* parent)
    : ConsumerWidget(container, parent),
      m_message(std::move(message)),
      m_media(std::move(media)),
      m_onOpen(std::move(onOpen)) {
    m_view = new ImageBubblePicture(this);
    // Stays empty until a send is under way; `syncOverlays` casts the view's layout back to this
    // type, so the two must agree.
    auto* stack = new QGridLayout(m_view);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* tap = new TapTolerantRegion(m_view, [this] { onTap(); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tap);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ImageBubble::~ImageBubble() {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

// Only another address resets the load state. A changed status or local path keeps the picture on
// screen, so a finished send does not blank the bubble.
void ImageBubble::setMessage(Message message, MediaFragment media) {
    const bool urlChanged = media.url != m_media.url;
    m_message = std::move(message);
    m_media = std::move(media);
    if (urlChanged) {
        // Makes a probe still in flight for the old address stale, so its size cannot be applied
        // to the new picture.
        ++m_probeGeneration;
        m_probed.reset();
        m_probedUrl.clear();
        m_loadFailed = false;
        m_networkFailed = false;
        m_picture = QPixmap();
        m_requestKey.clear();
        m_localState = LocalState::none;
        m_localRequestKey.clear();
    }
    renderNow();
}

// Derives the state afresh from the members. The service's picture wins over the local copy, and a
// message with neither an address nor a local path is broken with nothing to retry.
ImageBubble::Shown ImageBubble::shown() const {
    const bool hasLocal = !m_media.localPath.value_or(QString()).isEmpty();
    const auto localShown = [&] {
        if (m_localState == LocalState::failed) return Shown::brokenTile;
        return m_localState == LocalState::ready ? Shown::localCopy : Shown::placeholder;
    };
    if (m_resolvedUrl.isEmpty()) return hasLocal ? localShown() : Shown::brokenTile;
    if (!m_picture.isNull()) return Shown::picture;
    if (hasLocal) return localShown();
    // The first flag goes up at a failure, the second only once the automatic retry is used up.
    // Between the two the placeholder stays, so the tile does not flash before the retry.
    if (m_networkFailed && m_loadFailed) return Shown::retryableTile;
    return Shown::placeholder;
}

QPixmap ImageBubble::shownPixmap() const {
    switch (shown()) {
    case Shown::picture:
        return m_picture;
    case Shown::localCopy:
        return m_local;
    default:
        return {};
    }
}

bool ImageBubble::showsUploadScrim() const { return m_sendingOverlay && m_sendingOverlay->isRevealed(); }

QSize ImageBubble::sizeHint() const {
    // Rounds up so that a fractional size never cuts off the last pixel: 320.4 becomes 321.
    return {int(std::ceil(m_displaySize.width())), int(std::ceil(m_displaySize.height()))};
}

qreal ImageBubble::windowWidth() const {
    const QWidget* top = window();
    return top ? top->width() : width();
}

// Gives device pixels from `m_maxSize`, so `relayout` must have run first. A limit of 600 at ratio
// 2 asks for 1200.
int ImageBubble::decodeWidthPx() const {
    return int(std::lround(m_maxSize.width() * devicePixelRatioF()));
}

void ImageBubble::relayout() {
    const std::optional<QSize> source = imageBubbleSourceSize(m_media, m_probed);
    const qreal dpr = devicePixelRatioF();
    m_maxSize = imageBubbleMaxSize(source, windowWidth(), dpr);
    const QSizeF size = imageBubbleDisplaySize(source, windowWidth(), dpr);
    if (size != m_displaySize) {
        // Must be stored before `setFixedSize`, because `sizeHint` reads it.
        m_displaySize = size;
        setFixedSize(sizeHint());
        updateGeometry();
    }
}

// The order matters: `relayout` sets the limit the decode width comes from, and `startLoad` goes
// before `startLocalLoad` because a picture found in the cache makes the local copy needless.
// Running this often is cheap, since the load steps return early when their request is unchanged.
void ImageBubble::render() {
    m_resolvedUrl = watch(serviceEndpointsProvider)->resolveFileUrl(m_media.url);
    const std::shared_ptr<ImageCache> cache = *watch(imageCacheProvider);
    const bool sending = m_message.localStatus == LocalStatus::sending;
    const QString progressKey = m_message.clientMsgId.value_or(QString());
    std::optional<double> fraction;
    // Without a client id there is no key to look up, so the scrim stays indeterminate.
    if (sending && !progressKey.isEmpty()) {
        const QHash<QString, UploadProgress>& uploads = watch(uploadProgressProvider).state();
        if (const auto entry = uploads.constFind(progressKey); entry != uploads.constEnd()) fraction = entry->fraction();
    }
    m_uploadFraction = fraction;

    relayout();
    maybeProbe();
    if (cache) startLoad();
    startLocalLoad();
    syncOverlays();
    m_view->update();
}

// Creates the overlay at the first render of a send and keeps it for later ones, so progress
// updates do not restart the delay.
void ImageBubble::syncOverlays() {
    auto* stack = static_cast<QGridLayout*>(m_view->layout());
    if (m_message.localStatus == LocalStatus::sending) {
        if (!m_sendingOverlay) {
            m_uploadScrim = new ImageUploadScrim();
            Scheduler& scheduler = **container().read(schedulerProvider);
            m_sendingOverlay = new DelayedSendingIndicator(scheduler, m_uploadScrim,
                                                           DelayedSendingIndicator::kBubbleDelay, m_view);
            stack->addWidget(m_sendingOverlay, 0, 0);
        }
        m_uploadScrim->setFraction(m_uploadFraction);
    } else if (m_sendingOverlay) {
        // The scrim is a child of the overlay and is deleted with it, so its pointer has to be
        // cleared too. A resend builds a new overlay with a full delay.
        delete std::exchange(m_sendingOverlay, nullptr);
        m_uploadScrim = nullptr;
    }
}

// Expects a cache to be present, which `render` checks before calling.
void ImageBubble::startLoad() {
    if (m_resolvedUrl.isEmpty()) return;
    const int decodePx = decodeWidthPx();
    // Identifies the request, so repeated renders do not load again. A new width or address
    // changes the key, and the nonce changes it for a retry where both stay the same.
    const QString key = QStringLiteral("%1|%2|%3").arg(m_retryNonce).arg(decodePx).arg(m_resolvedUrl);
    if (key == m_requestKey) return;
    m_requestKey = key;
    const std::shared_ptr<ImageCache> cache = *container().read(imageCacheProvider);
    const ImageRequest request{m_media.url, std::max(0, decodePx), ImageRequest::Fit::width};
    // Taken even when the cache answers at once, so that an older load still running cannot
    // overwrite the newer picture.
    const quint64 generation = ++m_loadGeneration;
    if (const std::optional<QPixmap> ready = cache->cached(request); ready && !ready->isNull()) {
        onLoaded(generation, *ready);
        return;
    }
    fireAndForget(runLoad(this, m_alive.token(), generation, cache->load(request), kNetworkLoad),
                  QStringLiteral("image bubble load"));
}

void ImageBubble::startLocalLoad() {
    const QString path = m_media.localPath.value_or(QString());
    // The local copy stands in only until the service's picture is there.
    if (path.isEmpty() || !m_picture.isNull()) return;
    const int decodePx = decodeWidthPx();
    // Leaves out the retry nonce: retrying the service's picture does not read the file again.
    const QString key = QString::number(decodePx) + u'|' + path;
    if (key == m_localRequestKey) return;
    m_localRequestKey = key;
    // A copy that is already shown stays up while another width is decoded, instead of falling
    // back to the placeholder.
    if (m_localState != LocalState::ready) m_localState = LocalState::loading;
    const ImageRequest request{QString(), std::max(0, decodePx), ImageRequest::Fit::width};
    fireAndForget(runLoad(this, m_alive.token(), ++m_localGeneration, ImageCache::loadLocalFile(path, request),
                          kLocalLoad),
                  QStringLiteral("image bubble local copy"));
}

// Loads the picture just to learn its proportions when the message lacks them. Until the result
// arrives the box is laid out at 4:3.
void ImageBubble::maybeProbe() {
    if (m_media.width.value_or(0) > 0 && m_media.height.value_or(0) > 0) return;
    if (m_resolvedUrl.isEmpty() || m_resolvedUrl == m_probedUrl) return;
    const std::shared_ptr<ImageCache> cache = *container().read(imageCacheProvider);
    if (!cache) return;
    // Marked before the load starts, so renders in the meantime do not start a second probe for
    // the same address.
    m_probedUrl = m_resolvedUrl;
    const int decodePx = int(std::lround(kImageBubbleWindowShare * windowWidth() * devicePixelRatioF()));
    const ImageRequest request{m_media.url, std::max(0, decodePx), ImageRequest::Fit::width};
    fireAndForget(runLoad(this, m_alive.token(), ++m_probeGeneration, cache->load(request), kProbeLoad),
                  QStringLiteral("image bubble probe"));
}

// Static, with the bubble passed as a pointer, because the bubble may be destroyed while the load
// is awaited. `self` may be touched only after the `alive` check.
QCoro::Task<void> ImageBubble::runLoad(ImageBubble* self, AliveToken alive, quint64 generation,
                                       QCoro::Task<QPixmap> loading, int kind) {
    const QPixmap pixmap = co_await std::move(loading);
    if (!alive) co_return;
    switch (kind) {
    case kNetworkLoad:
        self->onLoaded(generation, pixmap);
        break;
    case kProbeLoad:
        // Errors of the probe are the picture's own to show.
        if (generation != self->m_probeGeneration || pixmap.isNull()) break;
        // An unset size differs from any real one, so the first probe renders; a repeat with the
        // same size changes nothing and is skipped.
        if (self->m_probed != pixmap.size()) {
            self->m_probed = pixmap.size();
            self->renderNow();
        }
        break;
    case kLocalLoad:
        if (generation != self->m_localGeneration) break;
        if (pixmap.isNull()) {
            self->m_localState = LocalState::failed;
        } else {
            self->m_local = pixmap;
            self->m_localState = LocalState::ready;
        }
        // The local copy has no say in the layout, so a repaint is enough.
        self->m_view->update();
        break;
    default:
        break;
    }
}

void ImageBubble::onLoaded(quint64 generation, QPixmap pixmap) {
    if (generation != m_loadGeneration) return;
    if (pixmap.isNull()) {
        onLoadFailed();
    } else {
        m_picture = pixmap;
        m_networkFailed = false;
        m_loadFailed = false;
        // Success restores the one automatic retry, so a later reload that fails gets its own.
        m_autoRetried = false;
        m_local = QPixmap();
    }
    m_view->update();
}

// The first failure starts the timer and shows no error; if the retried load fails as well, the
// retryable tile appears. With a local path neither happens.
void ImageBubble::onLoadFailed() {
    m_networkFailed = true;
    // The sender's own copy covers for the service's picture; it needs no retry.
    if (!m_media.localPath.value_or(QString()).isEmpty()) return;
    if (!m_autoRetried) {
        m_autoRetried = true;
        Scheduler& scheduler = **container().read(schedulerProvider);
        m_retryTimer = scheduler.singleShot(kAutoRetryDelay, this, [this] { retryLoad(); });
        return;
    }
    // A load for another width can fail while the retry is still waiting. The tile then holds off
    // until that retry has had its turn.
    if (!m_retryTimer.isActive()) m_loadFailed = true;
}

// Serves both the timer and a tap on the tile.
void ImageBubble::retryLoad() {
    m_retryTimer.cancel();
    // Failed pictures are not kept by the cache, so a new request fetches afresh.
    m_loadFailed = false;
    m_networkFailed = false;
    // Forgetting the probed address lets `maybeProbe` run again, since a failed probe left the
    // size unknown; the new generation discards an older answer.
    ++m_probeGeneration;
    m_probedUrl.clear();
    // Changes the request key; without it `startLoad` would take the retry for a repeat and
    // return.
    ++m_retryNonce;
    m_picture = QPixmap();
    renderNow();
}

// A failed send is left alone here, and a tap on the retryable tile reloads instead of opening the
// viewer.
void ImageBubble::onTap() {
    if (m_message.localStatus == LocalStatus::failed) return;
    if (shown() == Shown::retryableTile) {
        retryLoad();
        return;
    }
    const QString local = m_media.localPath.value_or(QString());
    if (m_resolvedUrl.isEmpty() && local.isEmpty()) return;
    if (!m_onOpen) {
        imageBubbleLog.w(QStringLiteral("no viewer to open the picture in"));
        return;
    }
    ViewerContent content;
    content.type = ViewerContentType::image;
    content.url = m_resolvedUrl;
    // The viewer gets the local path only when there is no address to load from.
    if (m_resolvedUrl.isEmpty()) content.localPath = local;
    content.name = m_media.name;
    fireAndForget(openViewer(this, m_alive.token(), std::move(content)), QStringLiteral("image bubble open"));
}

// Everything needed from the bubble is read before the wait, as the bubble may be gone afterwards.
// Without a repository the viewer still opens, but with no collection to page through.
QCoro::Task<void> ImageBubble::openViewer(ImageBubble* self, AliveToken alive, ViewerContent content) {
    const QString chatId = self->m_message.chatId;
    const QString messageId = self->m_message.id;
    const QList<Message> loaded = self->container().read(messageProvider(chatId)).state().items;
    const std::shared_ptr<ChatMessageRepository> store = *self->container().read(chatMessageRepositoryProvider);
    const QString origin = self->container().read(serviceEndpointsProvider)->apiOrigin();
    std::optional<ViewerCollection> collection;
    if (store) {
        auto building = buildChatImageCollection(messageId, chatId, loaded, store, origin);
        collection = co_await std::move(building);
    }
    if (!alive) co_return;
    self->m_onOpen(std::move(content), std::move(collection));
}

void ImageBubble::paintPicture(QPainter& painter, const QRectF& box) const {
    const AppPalette palette = ThemeContext::instance().palette();
    const AppLocalizations& texts = activeAppLocalizations();
    painter.save();
    painter.setClipPath(imageBubbleClip(box));
    const Shown what = shown();
    const QPixmap pixmap = shownPixmap();
    if (!pixmap.isNull()) {
        // Cover: fill the box, cropping the overflow around the centre.
        const QSizeF source = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        // The larger ratio fills both directions: a 400 × 300 picture in a 300 × 300 box takes
        // max(0.75, 1) = 1, and 50 pixels fall outside on the left and on the right.
        const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
        const QSizeF drawn = source * scale;
        painter.drawPixmap(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), pixmap,
                           QRectF(pixmap.rect()));
    } else {
        painter.fillRect(box, palette.surfaceMuted);
        if (what == Shown::brokenTile || what == Shown::retryableTile)
            paintImageBubbleNotice(painter, box, icons::kBrokenImageAlt,
                                   what == Shown::retryableTile ? texts.chatImageLoadFailedTapToRetry()
                                                                : texts.chatImageLoadFailed(),
                                   palette.textTertiary);
    }
    // Lies over whatever was drawn before, be it picture, placeholder or tile.
    if (m_message.localStatus == LocalStatus::failed) {
        painter.fillRect(box, palette.imageScrimStrong);
        paintImageBubbleNotice(painter, box, icons::kErrorOutline, texts.chatImageSendFailedTapToHandle(),
                               KitColors::onImageScrim());
    }
    // Ends the clip first, so the border's outer edge is not trimmed by it.
    painter.restore();
    painter.setPen(QPen(palette.divider, 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, which keeps the whole 1 pixel line inside the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kImageBubbleRadius, kImageBubbleRadius);
}

// The bubble may be built before it sits in its final window, so the window to watch is settled
// here and changed if the bubble has moved to another.
void ImageBubble::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    QWidget* top = window();
    if (top != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        // When the bubble is its own window there is no filter to install, and removing one later
        // is harmless in Qt.
        if (top && top != this) top->installEventFilter(this);
    }
    relayout();
}

bool ImageBubble::eventFilter(QObject* watched, QEvent* event) {
    // A change of height alone is ignored, as the layout depends only on the window's width. The
    // event is passed on in either case.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && !qFuzzyCompare(windowWidth(), m_windowWidth)) {
        m_windowWidth = windowWidth();
        renderNow();
    }
    return ConsumerWidget::eventFilter(watched, event);
}

void ImageBubble::changeEvent(QEvent* event) {
    ConsumerWidget::changeEvent(event);
    // Colours and fonts are fetched while painting, so a theme change needs a repaint but no new
    // layout or load.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) m_view->update();
}

}  // namespace ostrel
