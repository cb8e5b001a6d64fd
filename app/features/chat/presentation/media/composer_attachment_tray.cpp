/*
 * Shows the composer's staged attachments as a row of square tiles, with a toggle beside it for
 * sending pictures uncompressed. A new file list goes through statSizes(), which looks up the
 * sizes not yet cached by path, and then rebuild(), which replaces the tiles. A tile decodes its
 * picture or places a type icon once, in its constructor, and shows its remove button while
 * hovered. A click on that button only reports the file through the callback; the strip changes
 * when the owner passes a new list to setFiles().
 */
#include "app/features/chat/presentation/media/composer_attachment_tray.h"

#include "app/core/theme/attachment_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/cover_thumbnail.h"
#include "app/core/utils/file_type.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/file_type_icon.h"
#include "app/features/chat/presentation/bubbles/original_image_toggle.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>

namespace ostrel {
namespace {

bool trayIsDark() { return ThemeContext::instance().brightness() == Brightness::dark; }

// `devicePixels` is the picture's edge in physical pixels: a 56 px box at ratio 2 asks for 112. A
// null image from the decoder becomes a null pixmap, which the tile's paintEvent() takes as
// nothing to draw.
QPixmap decodeTrayCover(const QString& path, int devicePixels) {
    return QPixmap::fromImage(CoverThumbnailImage{QString(), devicePixels, 16.0}.decodeFile(path));
}

// The round remove button: white with a rule, its cross darker under the pointer.
class TrayRemoveButton : public QToolButton {
public:
    explicit TrayRemoveButton(QWidget* parent) : QToolButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(20, 20);
        setAccessibleName(activeAppLocalizations().commonRemove());
        setToolTip(activeAppLocalizations().commonRemove());
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        m_hovered = true;
        update();
        QToolButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        m_hovered = false;
        update();
        QToolButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        const AttachmentColors colors{trayIsDark()};
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors.rule(), 1));
        painter.setBrush(colors.cardFill());
        // The half-pixel inset keeps the 1 px outline inside the widget, whose edge would
        // otherwise clip the outer half of the stroke.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        AppIcons::paint(painter, QRectF(4, 4, 12, 12), icons::kClose, colors.closeIcon(m_hovered));
    }

private:
    bool m_hovered = false;
};

}  // namespace

ComposerAttachmentTile::ComposerAttachmentTile(PickedFileHandle file, std::optional<qint64> size,
                                               std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_file(std::move(file)) {
    // The widget is 64 px each way. The picture box fills (0, 8) to (56, 64), which leaves 8 px
    // above and to the right for the remove button.
    setFixedSize(kExtent + kOverhang, kExtent + kOverhang);
    setAttribute(Qt::WA_Hover);
    setToolTip(size ? m_file.name + QStringLiteral(" · ") + formatFileSize(*size) : m_file.name);
    if (isImageAttachmentName(m_file.name)) {
        m_picture = decodeTrayCover(m_file.path, qRound(kExtent * devicePixelRatioF()));
    } else {
        constexpr double iconSize = 200.0 / 3;
        auto* icon = new FileTypeIcon(m_file.name, std::nullopt, iconSize, this);
        icon->move(qRound((kExtent - iconSize) / 2), kOverhang + qRound((kExtent - iconSize) / 2));
    }
    m_remove = new TrayRemoveButton(this);
    // x is 56 + 8 - 20 = 44, so the button ends flush with the widget's right edge and covers 12
    // px of the picture's corner each way.
    m_remove->move(kExtent + kOverhang - 20, 0);
    m_remove->hide();
    connect(m_remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
}

void ComposerAttachmentTile::enterEvent(QEnterEvent*) {
    m_remove->show();
    m_remove->raise();
}

// The button stays visible while it is itself under the pointer: it is a child, and Qt sends the
// tile no leave event for that move.
void ComposerAttachmentTile::leaveEvent(QEvent*) { m_remove->hide(); }

void ComposerAttachmentTile::paintEvent(QPaintEvent*) {
    // Null for a file shown by its type icon, a child that paints itself, and for a picture that
    // could not be decoded.
    if (m_picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, kOverhang, kExtent, kExtent);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    painter.save();
    painter.setClipPath(clip);
    const QSizeF source = m_picture.deviceIndependentSize();
    // The larger ratio makes the picture cover the box and the clip cuts the excess. A 112 by 168
    // picture gives max(0.5, 0.33) = 0.5, is drawn 56 by 84 about the centre and loses 14 px at
    // the top and at the bottom.
    const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF drawn = source * scale;
    painter.drawPixmap(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_picture,
                       QRectF(QPointF(0, 0), m_picture.size()));
    // Drops the clip, so the outline drawn next keeps its full width at the corners.
    painter.restore();
    painter.setPen(QPen(AttachmentColors{trayIsDark()}.rule(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

ComposerAttachmentTray::ComposerAttachmentTray(QList<PickedFileHandle> files,
                                               std::function<void(const PickedFileHandle&)> onRemove,
                                               bool uncompressedImages, std::function<void(bool)> setUncompressedImages,
                                               QWidget* parent)
    : QWidget(parent),
      m_files(std::move(files)),
      m_onRemove(std::move(onRemove)),
      m_uncompressed(uncompressedImages),
      m_setUncompressed(std::move(setUncompressedImages)) {
    // 4 + 64 + 12 = 80 px; the row's margins take 16 and leave 64, the height of a tile.
    setFixedHeight(4 + kHeight + 12);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 4, 0, 12);
    m_row->setSpacing(12);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget(scroll);
    m_strip = new QHBoxLayout(strip);
    // The tiles carry their own 8 px overhang above and to the right.
    m_strip->setContentsMargins(0, 0, 0, 0);
    m_strip->setSpacing(0);
    scroll->setWidget(strip);
    m_row->addWidget(scroll, 1, Qt::AlignBottom);
    // Has to come last: it ends in rebuild(), which fills m_strip and may add the toggle to m_row.
    statSizes();
}

void ComposerAttachmentTray::setFiles(QList<PickedFileHandle> files) {
    m_files = std::move(files);
    statSizes();
}

void ComposerAttachmentTray::setUncompressedImages(bool value) {
    // Stored even when there is no toggle, so that one created later by rebuild() starts from this
    // value.
    m_uncompressed = value;
    if (m_toggle) m_toggle->setValue(value);
}

void ComposerAttachmentTray::statSizes() {
    for (const PickedFileHandle& file : m_files) {
        if (m_sizes.contains(file.path)) continue;
        // A lookup that fails records 0 rather than leaving the tile without a size.
        const QFileInfo info(file.path);
        m_sizes.insert(file.path, info.isFile() ? info.size() : 0);
    }
    rebuild();
}

std::optional<qint64> ComposerAttachmentTray::imageBytes() const {
    qint64 total = 0;
    for (const PickedFileHandle& file : m_files) {
        if (!isImageAttachmentName(file.name)) continue;
        const auto known = m_sizes.constFind(file.path);
        if (known == m_sizes.constEnd()) return std::nullopt;
        total += *known;
    }
    return total;
}

void ComposerAttachmentTray::rebuild() {
    while (QLayoutItem* item = m_strip->takeAt(0)) {
        // A click on a tile's remove button can lead here through setFiles() while that button is
        // still emitting its signal, so the tile is deleted later, from the event loop. The layout
        // item belongs to the caller after takeAt() and can go at once.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    m_tiles.clear();
    bool anyImage = false;
    for (const PickedFileHandle& file : m_files) {
        anyImage = anyImage || isImageAttachmentName(file.name);
        const auto known = m_sizes.constFind(file.path);
        auto* tile = new ComposerAttachmentTile(file, known == m_sizes.constEnd() ? std::nullopt : std::optional(*known),
                                                [this, file] { m_onRemove(file); });
        m_strip->addWidget(tile, 0, Qt::AlignBottom);
        m_tiles.append(tile);
    }
    m_strip->addStretch(1);
    // The toggle survives rebuilds while a picture remains, and goes with the last one.
    if (anyImage && !m_toggle) {
        m_toggle = new OriginalImageToggle(m_uncompressed, m_setUncompressed, imageBytes(), true, this);
        m_row->addWidget(m_toggle, 0, Qt::AlignBottom);
    } else if (!anyImage && m_toggle) {
        delete m_toggle;
        m_toggle = nullptr;
    }
    if (m_toggle) m_toggle->setByteSize(imageBytes());
}

}  // namespace ostrel
