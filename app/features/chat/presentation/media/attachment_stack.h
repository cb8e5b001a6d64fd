#pragma once

// A message's set of attachments drawn as one unit: a grid of square image tiles, a card of file
// rows below it, and the caption. Every tile and row is marked with its media for the message
// menu.
#include "app/core/models/message.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/image_cache.h"

#include <QList>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AttachmentCaptionBubble;
class ProviderContainer;

/// Opens one attachment; `index` is its position among the message's attachments.
using AttachmentOpenAction = std::function<void(const Message& message, const MediaFragment& media, int index)>;

/// One image of a set: a 78 square with the picture, the upload scrim while sending and the
/// failure scrim when the send failed.
class AttachmentImageTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExtent = 78;
    static constexpr std::chrono::milliseconds kProgressDelay{1500};

    AttachmentImageTile(ProviderContainer& container, Message message, MediaFragment media, int index,
                        AttachmentOpenAction onOpen, QWidget* parent = nullptr);

    int index() const { return m_index; }
    /// The upload fraction shown, none while spinning or when no progress applies.
    std::optional<double> uploadFraction() const;
    bool showsProgressScrim() const { return m_sendingWithoutUrl && m_progressVisible; }
    bool showsFailureScrim() const;
    bool showsBrokenTile() const { return m_broken; }
    /// A click: opens the image unless the send failed or there is nothing to show.
    void open();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setPicture(QPixmap picture);
    void showLocalCopyOrBroken();
    static QCoro::Task<void> loadFromNetwork(QPointer<AttachmentImageTile> tile, std::shared_ptr<ImageCache> cache,
                                             ImageRequest request);

    ProviderContainer& m_container;
    Message m_message;
    MediaFragment m_media;
    int m_index;
    AttachmentOpenAction m_onOpen;
    QString m_url;
    bool m_sendingWithoutUrl = false;
    bool m_progressVisible = false;
    bool m_broken = false;
    QPixmap m_picture;
    ScopedTimer m_progressTimer;
    ProviderSubscription m_progressSubscription;
};

class AttachmentImageGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 4;

    /// 2 × 2 for four images, else rows of up to three.
    static int columnsFor(int count);

    AttachmentImageGrid(ProviderContainer& container, const Message& message, const QList<MediaFragment>& images,
                        AttachmentOpenAction onOpen, QWidget* parent = nullptr);

    /// The number of tiles in each row, top to bottom.
    QList<int> rowSizes() const { return m_rowSizes; }

private:
    QList<int> m_rowSizes;
};

/// One file of a set: its icon, name and size.
class AttachmentFileRow : public QWidget {
    Q_OBJECT
public:
    AttachmentFileRow(const Message& message, MediaFragment media, int index, AttachmentOpenAction onOpen,
                      QWidget* parent = nullptr);

    int index() const { return m_index; }
    /// The upload-progress key of this attachment; empty when the message has no client id.
    const QString& uploadKey() const { return m_uploadKey; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Message m_message;
    MediaFragment m_media;
    int m_index;
    AttachmentOpenAction m_onOpen;
    QString m_uploadKey;
    bool m_hovered = false;
};

/// The card of file rows, carrying the caption below a rule when there is one.
class AttachmentFileBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 200;
    static constexpr int kMaxWidth = 340;

    AttachmentFileBlock(const Message& message, const QList<MediaFragment>& files, bool isMine, int imageCount,
                        QWidget* caption, const QMargins& captionPadding, AttachmentOpenAction onOpen,
                        QWidget* parent = nullptr);

    QList<AttachmentFileRow*> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<AttachmentFileRow*> m_rows;
    QList<int> m_ruleAfter;
    bool m_isMine;
};

struct AttachmentStackInputs {
    Message message;
    /// In message order.
    QList<MediaFragment> images;
    /// Files and videos, in message order.
    QList<MediaFragment> files;
    bool isMine = false;
    /// The message's text body; the stack takes ownership.
    QWidget* caption = nullptr;
    QMargins captionPadding{12, 8, 12, 8};
    int captionMaxWidth = 340;
    AttachmentOpenAction onOpen;
};

class AttachmentStack : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 4;

    AttachmentStack(ProviderContainer& container, AttachmentStackInputs inputs, QWidget* parent = nullptr);

    AttachmentImageGrid* imageGrid() const { return m_grid; }
    AttachmentFileBlock* fileBlock() const { return m_files; }
    /// The separate caption bubble of a set without files.
    AttachmentCaptionBubble* captionBubble() const { return m_captionBubble; }

private:
    AttachmentImageGrid* m_grid = nullptr;
    AttachmentFileBlock* m_files = nullptr;
    AttachmentCaptionBubble* m_captionBubble = nullptr;
};

}  // namespace ostrel
