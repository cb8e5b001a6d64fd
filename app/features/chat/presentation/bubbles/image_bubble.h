#pragma once

// A message that is a single picture shows the picture itself: sized from the pixel size the
// message carries (or a probe of the picture), loaded through the signed-in user's picture cache,
// with the sender's own copy while it uploads, one automatic retry, and the upload and failure
// overlays.
#include "app/core/models/message.h"
#include "app/core/models/viewer_content.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPixmap>
#include <QSize>
#include <QSizeF>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class DelayedSendingIndicator;
class ImageBubblePicture;
class ImageUploadScrim;

/// The pixel size a picture is laid out from: the message's own when both sides are positive, else
/// the probed one, else none.
std::optional<QSize> imageBubbleSourceSize(const MediaFragment& media, std::optional<QSize> probed);
/// The box the picture may fill, in logical pixels, in a window `windowWidth` wide at
/// `devicePixelRatio`: at most 0.6 of the window wide and 240 high, and never larger than the
/// picture, whose long side counts as at least 96.
QSizeF imageBubbleMaxSize(std::optional<QSize> source, qreal windowWidth, qreal devicePixelRatio);
/// The picture's box: the largest box of its aspect ratio (4:3 without a source size) that fits
/// imageBubbleMaxSize.
QSizeF imageBubbleDisplaySize(std::optional<QSize> source, qreal windowWidth, qreal devicePixelRatio);

class ImageBubble : public ConsumerWidget {
    Q_OBJECT
public:
    /// What the picture box shows.
    enum class Shown { placeholder, picture, localCopy, brokenTile, retryableTile };

    static constexpr std::chrono::milliseconds kAutoRetryDelay{2000};

    /// `onOpen` opens the viewer at the picture with the chat's pictures to page through (none when
    /// they could not be gathered); no viewer opens without it.
    using OpenViewer = std::function<void(ViewerContent content, std::optional<ViewerCollection> collection)>;

    ImageBubble(ProviderContainer& container, Message message, MediaFragment media, OpenViewer onOpen = {},
                QWidget* parent = nullptr);
    ~ImageBubble() override;

    /// A new picture address restarts the probe and clears a load failure.
    void setMessage(Message message, MediaFragment media);

    Shown shown() const;
    /// The box size the bubble lays itself out at.
    QSizeF displaySize() const { return m_displaySize; }
    std::optional<QSize> probedSize() const { return m_probed; }
    /// Grows by one for every reload, so a reload never reuses the failed picture.
    int retryNonce() const { return m_retryNonce; }
    /// The one automatic retry is waiting for its time.
    bool retryPending() const { return m_retryTimer.isActive(); }
    /// Whether the upload scrim is up (1.5 s into a send).
    bool showsUploadScrim() const;
    /// The fraction the upload scrim shows; none while indeterminate or hidden.
    std::optional<double> uploadFraction() const { return m_uploadFraction; }
    bool showsSendFailure() const { return m_message.localStatus == LocalStatus::failed; }
    /// The decoded picture in the box (network or local copy); null when none.
    QPixmap shownPixmap() const;

    QSize sizeHint() const override;

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ImageBubblePicture;

    struct LoadResult;
    QString resolvedUrl() const { return m_resolvedUrl; }
    qreal windowWidth() const;
    void relayout();
    int decodeWidthPx() const;
    void startLoad();
    void startLocalLoad();
    void maybeProbe();
    void onLoaded(quint64 generation, QPixmap pixmap);
    void onLoadFailed();
    void retryLoad();
    void onTap();
    void syncOverlays();
    void paintPicture(QPainter& painter, const QRectF& box) const;
    static QCoro::Task<void> runLoad(ImageBubble* self, AliveToken alive, quint64 generation,
                                     QCoro::Task<QPixmap> loading, int kind);
    static QCoro::Task<void> openViewer(ImageBubble* self, AliveToken alive, ViewerContent content);

    Message m_message;
    MediaFragment m_media;
    OpenViewer m_onOpen;
    QString m_resolvedUrl;
    qreal m_windowWidth = 0;
    QSizeF m_displaySize;
    QSizeF m_maxSize;

    std::optional<QSize> m_probed;
    QString m_probedUrl;
    quint64 m_probeGeneration = 0;

    ScopedTimer m_retryTimer;
    bool m_autoRetried = false;
    bool m_loadFailed = false;
    bool m_networkFailed = false;
    int m_retryNonce = 0;
    quint64 m_loadGeneration = 0;
    QString m_requestKey;
    QPixmap m_picture;

    enum class LocalState { none, loading, ready, failed };
    LocalState m_localState = LocalState::none;
    QString m_localRequestKey;
    quint64 m_localGeneration = 0;
    QPixmap m_local;

    std::optional<double> m_uploadFraction;
    ImageBubblePicture* m_view = nullptr;
    DelayedSendingIndicator* m_sendingOverlay = nullptr;
    ImageUploadScrim* m_uploadScrim = nullptr;
    QWidget* m_watchedWindow = nullptr;
    AliveFlag m_alive;
};

}  // namespace ostrel
