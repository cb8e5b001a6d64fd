/*
 * Paints stickers, emoji and the clickable tiles that hold them, taking colours from ThemeContext
 * so that a theme change mostly needs just a repaint. StickerImage turns a path into a pixmap with
 * render(), caches it at device pixel size and shows an icon when that fails. CollectedStickerGrid
 * puts one StickerImage in each file's HoverTile; the image ignores the mouse, so hover and clicks
 * reach the tile, which calls the pick callback. The grid places its cells itself on resize and
 * counts on the settings tile being last in its list.
 */
#include "app/core/widgets/sticker_widgets.h"

#include "app/core/stickers/emoji_glyphs.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/widgets/picture_scaling.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kStickerGridSpacing = 8;

}  // namespace

HoverTile::HoverTile(qreal radius, std::function<void(QPointF)> onTap, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_onTap(std::move(onTap)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

void HoverTile::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

// The border shows in every state, but the hover colour replaces this fill while the tile is
// hovered or selected. An invalid or fully transparent fill paints nothing.
void HoverTile::setDecoration(QColor fill, QColor border, qreal borderWidth) {
    m_fill = fill;
    m_border = border;
    m_borderWidth = borderWidth;
    update();
}

void HoverTile::setCentreIcon(int codePoint, int size) {
    m_iconCodePoint = codePoint;
    m_iconSize = size;
    update();
}

void HoverTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    // A pen is centred on its path, so the box shrinks by half the border width (0.25 for a 0.5
    // border); otherwise the outer half of the stroke would be cut off at the widget edge.
    const QRectF box = QRectF(rect()).adjusted(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2, -m_borderWidth / 2);
    QColor fill = m_fill;
    if (m_hovered || m_selected) fill = palette.hoverFill;
    if (fill.isValid() && fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, m_radius, m_radius);
    }
    if (m_borderWidth > 0) {
        painter.setPen(QPen(m_border, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, m_radius, m_radius);
    }
    if (m_iconCodePoint) {
        const QRectF icon((width() - m_iconSize) / 2.0, (height() - m_iconSize) / 2.0, m_iconSize, m_iconSize);
        AppIcons::paint(painter, icon, m_iconCodePoint, palette.textSecondary);
    }
}

void HoverTile::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void HoverTile::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void HoverTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    // Kept from the press because onTap gets this point, not the one where the button was
    // released.
    m_pressGlobal = event->globalPosition();
    event->accept();
}

// A tap needs a left press on this tile and a release still inside it. A release outside clears
// m_pressed without calling onTap, so dragging off the tile cancels the tap.
void HoverTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    event->accept();
    if (rect().contains(event->position().toPoint()) && m_onTap) m_onTap(m_pressGlobal);
}

StickerImage::StickerImage(QString path, int size, QWidget* parent) : QWidget(parent), m_path(std::move(path)), m_size(size) {
    if (m_size > 0) setFixedSize(m_size, m_size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

// Renders a throwaway 16 px probe, so the answer does not depend on an earlier paint. Each call
// reads the file again and leaves the cache alone.
bool StickerImage::loaded() const {
    QPixmap probe;
    return render(probe, QSize(16, 16));
}

QSize StickerImage::sizeHint() const { return m_size > 0 ? QSize(m_size, m_size) : QSize(64, 64); }

// Fits the image into `size` with its aspect ratio kept; an empty size or an unreadable image
// returns false and leaves `out` untouched. An SVG gives a pixmap of the full size with
// transparent margins: 100x50 into 64x64 is drawn as 64x32, 16 px down. A raster image gives a
// pixmap of just the fitted 64x32, which paintEvent() centres.
bool StickerImage::render(QPixmap& out, const QSize& size) const {
    if (size.isEmpty()) return false;
    if (m_path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(m_path);
        if (!renderer.isValid()) return false;
        QSizeF fitted = renderer.defaultSize();
        fitted.scale(size, Qt::KeepAspectRatio);
        out = QPixmap(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted));
        return true;
    }
    QImageReader reader(m_path);
    const QImage image = reader.read();
    if (image.isNull()) return false;
    out = QPixmap::fromImage(smoothScaledPicture(image, image.size().scaled(size, Qt::KeepAspectRatio)));
    return true;
}

void StickerImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    // Measured in device pixels: a 48 px widget at ratio 2 gets a 96 px pixmap and stays sharp. A
    // new widget size or screen ratio changes this key and renders again.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_cacheSize != pixels) {
        m_cacheSize = pixels;
        // Failure is remembered with the size, so a broken file is not read on every repaint; it
        // is tried again only when the pixel size changes.
        m_failed = !render(m_cache, pixels);
        m_cache.setDevicePixelRatio(dpr);
    }
    if (!m_failed) {
        const QSizeF drawn = QSizeF(m_cache.size()) / dpr;
        painter.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), m_cache);
        return;
    }
    // The default icon style: 24 px in the primary text colour, centred in the box.
    const qreal icon = std::min<qreal>(24.0, std::min(width(), height()));
    AppIcons::paint(painter, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), icons::kBrokenImage,
                    ThemeContext::instance().palette().textPrimary);
}

StickerImage* makeStickerView(const QString& assetPath, int size, QWidget* parent) {
    auto* view = new StickerImage(assetResourcePath(assetPath), size, parent);
    view->setObjectName(QStringLiteral("stickerView"));
    return view;
}

StickerImage* makeCollectedStickerView(const QString& filePath, int size, QWidget* parent) {
    auto* view = new StickerImage(filePath, size, parent);
    view->setObjectName(QStringLiteral("collectedStickerView"));
    return view;
}

StickerMarkBadge::StickerMarkBadge(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

void StickerMarkBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const qreal border = 1.5;
    painter.setPen(QPen(palette.surface, border));
    painter.setBrush(palette.accent);
    painter.drawEllipse(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2));
    // For a size of 20 the star is 13.2 px wide and starts 3.4 px in, clear of the ring.
    const qreal icon = m_size * 0.66;
    AppIcons::paint(painter, QRectF((m_size - icon) / 2, (m_size - icon) / 2, icon, icon), icons::kStar, palette.onAccent);
}

EmojiGlyphText::EmojiGlyphText(QString glyph, AppTextStyle style, QWidget* parent)
    : QWidget(parent), m_glyph(std::move(glyph)), m_style(std::move(style)) {
    // Looked up once. An empty result makes drawsImage() false, which sends both sizeHint() and
    // paintEvent() down the text path.
    m_asset = emojiGlyphAssetOf(m_glyph).value_or(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(m_glyph);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
        updateGeometry();
        update();
    });
}

QSize EmojiGlyphText::sizeHint() const {
    const qreal fontSize = m_style.size > 0 ? m_style.size : 14.0;
    if (drawsImage()) return emojiGlyphBox(fontSize).toSize();
    const QFontMetricsF metrics(ThemeContext::instance().font(m_style));
    // toSize() rounds to the nearest integer, so a width of 20.4 would become 20 and clip the
    // glyph; the extra pixel covers that.
    return QSizeF(metrics.horizontalAdvance(m_glyph), metrics.height()).toSize() + QSize(1, 1);
}

void EmojiGlyphText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (drawsImage()) {
        // Uses the same fallback size of 14 as sizeHint(); with a different one the image would
        // not match the space the widget asked for.
        const QSizeF box = emojiGlyphBox(m_style.size > 0 ? m_style.size : 14.0);
        QSvgRenderer renderer(assetResourcePath(m_asset));
        // Fit to fill: the image takes the whole glyph box.
        renderer.render(&painter, QRectF(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box));
        return;
    }
    painter.setFont(ThemeContext::instance().font(m_style));
    painter.setPen(m_style.color.isValid() ? m_style.color : ThemeContext::instance().palette().textPrimary);
    painter.drawText(rect(), Qt::AlignCenter, m_glyph);
}

// At least one column is kept because layoutCells() divides by the count. Without files only the
// label is made: m_content stays null and m_cells empty, and the other methods test for that.
CollectedStickerGrid::CollectedStickerGrid(QStringList files, std::function<void(const QString&)> onPick,
                                           std::function<void(QPointF)> onSettings, int columns, int padding, QWidget* parent)
    : QWidget(parent), m_files(std::move(files)), m_columns(std::max(1, columns)), m_padding(padding) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_files.isEmpty()) {
        m_empty = new QLabel(activeAppLocalizations().stickerCollectionEmpty(), this);
        m_empty->setObjectName(QStringLiteral("stickerCollectionEmpty"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        m_empty->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(m_empty, 0, Qt::AlignCenter);
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // layoutCells() sizes the content by hand, so the scroll area must not resize it.
        scroll->setWidgetResizable(false);
        scroll->viewport()->setAutoFillBackground(false);
        m_content = new QWidget;
        for (const QString& file : m_files) {
            auto* cell = new HoverTile(10, [onPick, file](QPointF) {
                if (onPick) onPick(file);
            }, m_content);
            cell->setObjectName(QStringLiteral("collectedStickerCell"));
            auto* cellLayout = new QVBoxLayout(cell);
            cellLayout->setContentsMargins(0, 0, 0, 0);
            cellLayout->addWidget(makeCollectedStickerView(file, 0, cell));
            m_cells.append(cell);
        }
        auto* settings = new HoverTile(10, [onSettings](QPointF global) {
            if (onSettings) onSettings(global);
        }, m_content);
        settings->setObjectName(QStringLiteral("collectionSettingsTile"));
        settings->setCentreIcon(icons::kSettings, 32);
        // Has to be appended last, because applyTheme() decorates m_cells.back().
        m_cells.append(settings);
        useCardScrollBar(scroll);
        scroll->setWidget(m_content);
        // QScrollArea::setWidget() switches background filling on for its widget, so this has to
        // come after that call.
        m_content->setAutoFillBackground(false);
        layout->addWidget(scroll);
    }
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &CollectedStickerGrid::applyTheme);
    applyTheme();
}

void CollectedStickerGrid::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_empty) {
        m_empty->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        QPalette colours = m_empty->palette();
        colours.setColor(QPalette::WindowText, palette.textSecondary);
        m_empty->setPalette(colours);
    }
    if (!m_cells.isEmpty()) m_cells.back()->setDecoration(palette.canvas, palette.divider, 0.5);
}

// Cells get their geometry only from here; Qt delivers a pending resize before a widget is first
// shown, so they are placed by then.
void CollectedStickerGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCells();
}

// Splits the width left after padding and gaps evenly, with 16 px as the smallest cell. With a
// width of 360, 4 columns and a padding of 16, 304 px remain and a cell is 76 px, so column 1
// starts at x = 100.
void CollectedStickerGrid::layoutCells() {
    if (!m_content) return;
    const int available = width() - 2 * m_padding - kStickerGridSpacing * (m_columns - 1);
    const int cell = std::max(16, available / m_columns);
    for (int i = 0; i < m_cells.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        m_cells[i]->setGeometry(m_padding + column * (cell + kStickerGridSpacing),
                                m_padding + row * (cell + kStickerGridSpacing), cell, cell);
    }
    // Rounds up so that a partly filled last row counts: 9 cells in 4 columns give 12 / 4 = 3
    // rows. With the numbers above the content is 32 + 228 + 16 = 276 px high.
    const int rows = int((m_cells.size() + m_columns - 1) / m_columns);
    m_content->resize(width(), 2 * m_padding + rows * cell + (rows - 1) * kStickerGridSpacing);
}

}  // namespace ostrel
