/*
 * Lays out a message's attachments as a grid of image tiles, a card of file rows and a caption.
 * AttachmentStack builds the parts and hands the same open callback down to tiles and rows, which
 * call it with the message, their media and their index. Indexes run through the images first and
 * then the files, and upload progress is looked up by that index. A tile shows a cached picture, a
 * local copy or a loaded one, and draws upload or failure state on top.
 */
#include "app/features/chat/presentation/media/attachment_stack.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/upload_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/attachment_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/cover_thumbnail.h"
#include "app/features/chat/presentation/media/file_bubble.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/file_type_icon.h"
#include "app/core/widgets/tap_tolerant_region.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/features/chat/presentation/media/attachment_hit.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/capped_column.h"
#include "app/l10n/app_localizations.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kAttachmentCornerRadius = 16;

bool attachmentIsDark() { return ThemeContext::instance().brightness() == Brightness::dark; }

// A file that cannot be decoded gives a null pixmap, which callers take as "no picture".
QPixmap decodeAttachmentCover(const QString& path, int devicePixels) {
    return QPixmap::fromImage(CoverThumbnailImage{QString(), devicePixels, 16.0}.decodeFile(path));
}

}  // namespace

AttachmentImageTile::AttachmentImageTile(ProviderContainer& container, Message message, MediaFragment media, int index,
                                         AttachmentOpenAction onOpen, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_message(std::move(message)),
      m_media(std::move(media)),
      m_index(index),
      m_onOpen(std::move(onOpen)),
      m_url(Env::resolveFileUrl(m_media.url)) {
    setFixedSize(kExtent, kExtent);
    // Taken once from the tile's own copy of the message; uploadFraction gives no value unless it
    // is true.
    m_sendingWithoutUrl = m_message.localStatus == LocalStatus::sending && m_url.isEmpty();
    if (m_sendingWithoutUrl) {
        (**m_container.read(schedulerProvider)).singleShot(kProgressDelay, this, [this] {
            m_progressVisible = true;
            update();
        });
        // Without a client id no upload key can be formed, so there is nothing to listen for. The
        // listener ignores the new value and only repaints, as painting reads the fraction itself.
        if (m_message.clientMsgId) {
            m_progressSubscription = m_container.listen(uploadProgressProvider, [this](const auto&) { update(); });
        }
    }

    // Without a URL the local copy is the only source. Otherwise a cached picture is used straight
    // away and no load is started.
    if (m_url.isEmpty()) {
        showLocalCopyOrBroken();
    } else {
        const qreal ratio = qApp->primaryScreen() ? qApp->primaryScreen()->devicePixelRatio() : 1.0;
        const ImageRequest request = ImageRequest::cover(m_url, ratio, kExtent);
        std::shared_ptr<ImageCache> cache = *m_container.read(imageCacheProvider);
        std::optional<QPixmap> ready = cache ? cache->cached(request) : std::nullopt;
        if (ready) {
            m_picture = *ready;
        } else {
            // Until the picture arrives the sender's own copy stands in, else the muted fill.
            if (m_media.localPath && !m_media.localPath->isEmpty())
                m_picture = decodeAttachmentCover(*m_media.localPath, qRound(kExtent * ratio));
            // The load outlives this constructor, so it gets a QPointer instead of relying on the
            // tile still being there.
            if (cache) fireAndForget(loadFromNetwork(QPointer(this), cache, request), QStringLiteral("attachment tile"));
        }
    }
}

// Works through the guarded pointer, since the tile can be deleted while the picture loads; the
// cache is held by shared pointer until the load ends.
QCoro::Task<void> AttachmentImageTile::loadFromNetwork(QPointer<AttachmentImageTile> tile, std::shared_ptr<ImageCache> cache,
                                                       ImageRequest request) {
    QPixmap picture = co_await cache->load(std::move(request));
    if (!tile) co_return;
    // A null picture means the load gave nothing, so the tile falls back to the local copy or the
    // broken mark.
    if (picture.isNull())
        tile->showLocalCopyOrBroken();
    else
        tile->setPicture(std::move(picture));
}

void AttachmentImageTile::setPicture(QPixmap picture) {
    m_picture = std::move(picture);
    update();
}

// Marks the tile broken when the local path is missing or empty, or its file does not decode. The
// null picture is still set, so that painting falls back to the muted fill with the icon.
void AttachmentImageTile::showLocalCopyOrBroken() {
    QPixmap picture;
    if (m_media.localPath && !m_media.localPath->isEmpty())
        picture = decodeAttachmentCover(*m_media.localPath, qRound(kExtent * devicePixelRatioF()));
    m_broken = picture.isNull();
    setPicture(std::move(picture));
}

// Gives no value when the tile is not sending, has no client id, or has no progress entry yet; the
// ring then shows a fixed arc. The index in the key keeps several uploads of one message apart.
std::optional<double> AttachmentImageTile::uploadFraction() const {
    if (!m_sendingWithoutUrl || !m_message.clientMsgId) return std::nullopt;
    // The hash is kept in a local so that the iterator below stays valid while it is read.
    const QHash<QString, UploadProgress> progress = m_container.read(uploadProgressProvider).state();
    const auto found = progress.constFind(attachmentUploadKey(*m_message.clientMsgId, m_index));
    if (found == progress.constEnd()) return std::nullopt;
    return found->fraction();
}

// A failed message whose image already has a URL shows no scrim, as that image did reach the
// server side of the flow with an address to load from.
bool AttachmentImageTile::showsFailureScrim() const {
    return m_message.localStatus == LocalStatus::failed && m_url.isEmpty();
}

// Ignores the tap for a failed message, and for an image with neither a URL nor a local path. A
// local path alone is enough, so an image can be opened while it is still being sent.
void AttachmentImageTile::open() {
    if (m_message.localStatus == LocalStatus::failed) return;
    if (m_url.isEmpty() && (!m_media.localPath || m_media.localPath->isEmpty())) return;
    if (m_onOpen) m_onOpen(m_message, m_media, m_index);
}

void AttachmentImageTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_picture.isNull()) {
        painter.fillRect(box, palette.surfaceMuted);
        if (m_broken)
            AppIcons::paint(painter, QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)), icons::kBrokenImage,
                            palette.textTertiary);
    } else {
        const QSizeF source = m_picture.deviceIndependentSize();
        // Taking the larger ratio fills the box and lets the rest overflow evenly: a 200 by 100
        // picture in a 100 by 100 box gets max(0.5, 1) = 1, is drawn 200 wide, and loses 50 on
        // each side.
        const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
        const QSizeF drawn = source * scale;
        // The target is in logical units but the source rectangle is in the pixmap's own pixels,
        // hence size() here and the device-independent size above.
        painter.drawPixmap(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_picture,
                           QRectF(QPointF(0, 0), m_picture.size()));
    }

    // Progress is tested before failure, so at most one scrim is drawn.
    if (showsProgressScrim()) {
        painter.fillRect(box, AttachmentColors::progressScrim());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AttachmentColors::onScrim(), 2, Qt::SolidLine, Qt::RoundCap));
        const QRectF ring(box.center() - QPointF(11, 11), QSizeF(22, 22));
        const std::optional<double> fraction = uploadFraction();
        if (fraction) {
            // Qt counts arcs in sixteenths of a degree, with 90 * 16 at twelve o'clock and
            // negative spans running clockwise. A fraction of 0.25 gives -1440, a quarter turn;
            // the clamp keeps odd values within one full circle.
            painter.drawArc(ring, 90 * 16, -qRound(std::clamp(*fraction, 0.0, 1.0) * 360 * 16));
        } else {
            // With no known fraction a fixed quarter arc stands in for the progress.
            painter.drawArc(ring, 90 * 16, -90 * 16);
        }
    } else if (showsFailureScrim()) {
        painter.fillRect(box, AttachmentColors::failureScrim());
        AppIcons::paint(painter, QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)), icons::kRefresh,
                        AttachmentColors::onScrim());
    }
}

// Four images form two rows of two rather than three and one. Other counts fill up to three
// columns, so five images give rows of three and two.
int AttachmentImageGrid::columnsFor(int count) { return count == 4 ? 2 : std::min(count, 3); }

AttachmentImageGrid::AttachmentImageGrid(ProviderContainer& container, const Message& message,
                                         const QList<MediaFragment>& images, AttachmentOpenAction onOpen, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    // No images would give zero columns; the floor of one keeps the width computed below from
    // going negative.
    const int columns = std::max(1, columnsFor(int(images.size())));
    for (int start = 0; start < images.size(); start += columns) {
        auto* row = new QHBoxLayout;
        row->setSpacing(kGap);
        const int end = std::min(int(images.size()), start + columns);
        for (int index = start; index < end; ++index) {
            auto* tile = new AttachmentImageTile(container, message, images[index], index, onOpen);
            auto* tap = new TapTolerantRegion(tile, [tile] { tile->open(); });
            // The marker goes outside the tap region, so a search upwards from the tile under the
            // pointer reaches it.
            row->addWidget(new AttachmentHitTarget(images[index], tap));
        }
        // The stretch keeps a short last row packed to the left.
        row->addStretch(1);
        column->addLayout(row);
        m_rowSizes.append(end - start);
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Rounds the outer corners of the whole grid.
    const int rows = int(m_rowSizes.size());
    // Five images make three columns and two rows: three extents plus two gaps wide, two extents
    // plus one gap high.
    const int width = columns * AttachmentImageTile::kExtent + (columns - 1) * kGap;
    const int height = rows * AttachmentImageTile::kExtent + std::max(0, rows - 1) * kGap;
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width, height), kAttachmentCornerRadius, kAttachmentCornerRadius);
    // Child tiles paint over their parent, so rounding in the grid's own painting would not show;
    // a mask clips the children too. It is computed once and fits only this set of images.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

AttachmentFileRow::AttachmentFileRow(const Message& message, MediaFragment media, int index,
                                     AttachmentOpenAction onOpen, QWidget* parent)
    : QWidget(parent), m_message(message), m_media(std::move(media)), m_index(index), m_onOpen(std::move(onOpen)) {
    // The key uses the index across the whole message, not the row's place among the files.
    if (m_message.clientMsgId) m_uploadKey = attachmentUploadKey(*m_message.clientMsgId, m_index);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    row->addWidget(new FileTypeIcon(m_media.name.value_or(QString()), m_media.mime, 52, this), 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    const AppPalette palette = ThemeContext::instance().palette();
    const QString name = m_media.name.value_or(QString());
    auto* title = new QLabel(name.isEmpty() ? activeAppLocalizations().downloadsTitle() : name, this);
    QFont titleFont = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setWordWrap(true);
    // Caps the wrapped name at two lines; with a line spacing of 20 that is 40 pixels, and further
    // lines are cut off.
    title->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * 2);
    QPalette titleColours = title->palette();
    titleColours.setColor(QPalette::WindowText, palette.textPrimary);
    title->setPalette(titleColours);
    text->addWidget(title);
    // The size reads as on a single file card.
    auto* size = new QLabel(file_card::formatFileSize(m_media.size), this);
    size->setObjectName(QStringLiteral("attachmentFileSize"));
    size->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    QPalette sizeColours = size->palette();
    sizeColours.setColor(QPalette::WindowText, palette.textTertiary);
    size->setPalette(sizeColours);
    text->addWidget(size);
    row->addLayout(text, 1);
}

// Letting go outside the row, or with another button, does not open the file.
void AttachmentFileRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // A row opens only once its media resolves to a URL; a local path alone is not enough here,
    // unlike for an image tile.
    if (Env::resolveFileUrl(m_media.url).isEmpty()) return;
    if (m_onOpen) m_onOpen(m_message, m_media, m_index);
}

void AttachmentFileRow::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void AttachmentFileRow::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

// Draws just the hover tint; the fill behind the row comes from the enclosing block.
void AttachmentFileRow::paintEvent(QPaintEvent*) {
    if (!m_hovered) return;
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().hoverFill);
}

AttachmentFileBlock::AttachmentFileBlock(const Message& message, const QList<MediaFragment>& files, bool isMine,
                                         int imageCount, QWidget* caption, const QMargins& captionPadding,
                                         AttachmentOpenAction onOpen, QWidget* parent)
    : QWidget(parent), m_isMine(isMine) {
    const QScreen* screen = qApp->primaryScreen();
    // Despite its name this is the available width of the primary screen, not of the window
    // holding the block.
    const int windowWidth = screen ? screen->availableGeometry().width() : kMaxWidth;
    setMinimumWidth(kMinWidth);
    // Takes 68 percent of that width, at most kMaxWidth and at least kMinWidth: a width of 1000
    // gives 680 before the two limits apply.
    setMaximumWidth(std::max(kMinWidth, std::min(int(0.68 * windowWidth), kMaxWidth)));
    // A caption in the card wraps at the card's width, however wide the stack is offered.
    auto* column = new CappedColumn(this, [this] { return maximumWidth(); });
    // The one-pixel margin keeps the rows off the border that paintEvent draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    for (int position = 0; position < files.size(); ++position) {
        if (position > 0) column->addSpacing(1);
        // File indexes continue after the images: with three images the first file has index 3, so
        // its upload key cannot clash with an image's.
        auto* row = new AttachmentFileRow(message, files[position], imageCount + position, onOpen);
        m_rows.append(row);
        column->addWidget(new AttachmentHitTarget(files[position], row));
    }
    if (caption != nullptr) {
        column->addSpacing(1);
        // The wrapper makes the caption's area a direct child of the block, which is what
        // paintEvent looks for when it places the rules.
        auto* padded = new QWidget(this);
        auto* paddedLayout = new QVBoxLayout(padded);
        paddedLayout->setContentsMargins(captionPadding);
        paddedLayout->addWidget(caption);
        column->addWidget(padded);
    }
}

// Runs before the children paint, so fill and rules lie beneath the rows and show through wherever
// those draw nothing.
void AttachmentFileBlock::paintEvent(QPaintEvent*) {
    const AttachmentColors colors{attachmentIsDark()};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kAttachmentCornerRadius, kAttachmentCornerRadius);
    painter.fillPath(path, m_isMine ? colors.ownFill() : colors.peerFill());
    // Rules sit in the one-pixel gaps between the rows and above the caption.
    painter.setClipPath(path);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The first row starts at 1 and gets no rule. If it is 76 high, the next starts at 78
        // after the gap, and its rule is drawn at 77.
        if (child->geometry().top() > 2) painter.fillRect(QRect(0, child->geometry().top() - 1, width(), 1), colors.rule());
    }
    // Clipping must end before the outline is drawn, or the outer half of the pen would be cut
    // away.
    painter.setClipping(false);
    painter.setPen(QPen(m_isMine ? colors.ownBorder() : colors.peerBorder(), 1));
    painter.drawPath(path);
}

// The caption ends up in one place only: inside the file card when there are files, otherwise in a
// bubble of its own. Grid, card and bubble all keep to the sender's side.
AttachmentStack::AttachmentStack(ProviderContainer& container, AttachmentStackInputs inputs, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Makes the layout's minimum size the minimum of the stack, so a parent's layout does not
    // squeeze the parts below it.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    const Qt::Alignment side = inputs.isMine ? Qt::AlignRight : Qt::AlignLeft;
    if (!inputs.images.isEmpty()) {
        m_grid = new AttachmentImageGrid(container, inputs.message, inputs.images, inputs.onOpen, this);
        column->addWidget(m_grid, 0, side);
    }
    if (!inputs.files.isEmpty()) {
        if (m_grid) column->addSpacing(kGap);
        // The image count is passed on so that the rows number their files after the images.
        m_files = new AttachmentFileBlock(inputs.message, inputs.files, inputs.isMine, int(inputs.images.size()),
                                          inputs.caption, inputs.captionPadding, inputs.onOpen, this);
        column->addWidget(m_files, 0, side);
    } else if (inputs.caption != nullptr) {
        column->addSpacing(kGap);
        m_captionBubble = new AttachmentCaptionBubble(container, inputs.message.chatId, inputs.isMine, inputs.captionPadding,
                                                      inputs.captionMaxWidth, inputs.caption, this);
        column->addWidget(m_captionBubble, 0, side);
    }
}

}  // namespace ostrel
