#pragma once

// The small widgets that draw stickers and the app's own emoji images.
#include "app/core/theme/app_text_styles.h"

#include <QPixmap>
#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <functional>

class QGridLayout;
class QLabel;

namespace ostrel {

/// A square cell with rounded corners that fills with the hover colour under the pointer and
/// calls `onTap` on a click (with the press's global position). The pickers and sticker grids
/// build their cells from it.
class HoverTile : public QWidget {
    Q_OBJECT
public:
    HoverTile(qreal radius, std::function<void(QPointF globalPress)> onTap, QWidget* parent = nullptr);
    /// Drawn filled even without the pointer (a selected tab).
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    /// A fill and border of its own instead of the hover colour.
    void setDecoration(QColor fill, QColor border, qreal borderWidth);
    /// An icon of the app's set drawn centred in the secondary text colour.
    void setCentreIcon(int codePoint, int size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal m_radius;
    std::function<void(QPointF)> m_onTap;
    QPointF m_pressGlobal;
    bool m_pressed = false;
    bool m_hovered = false;
    bool m_selected = false;
    QColor m_fill;
    QColor m_border;
    qreal m_borderWidth = 0;
    int m_iconCodePoint = 0;
    int m_iconSize = 0;
};

/// An image asset (below ":/") or file, fit inside the widget; the broken-image icon in a box of
/// the same size when it cannot be loaded. `size` 0 fills whatever the layout gives it.
class StickerImage : public QWidget {
    Q_OBJECT
public:
    StickerImage(QString path, int size, QWidget* parent = nullptr);
    /// Whether the image loaded (false: the fallback icon shows).
    bool loaded() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
    int m_size;
    mutable QPixmap m_cache;
    mutable QSize m_cacheSize;
    mutable bool m_failed = false;
    bool render(QPixmap& out, const QSize& size) const;
};

/// A built-in sticker by its asset path ("assets/stickers/spark/hi.svg").
StickerImage* makeStickerView(const QString& assetPath, int size, QWidget* parent = nullptr);
/// A downloaded image marked as a sticker, by its file path.
StickerImage* makeCollectedStickerView(const QString& filePath, int size, QWidget* parent = nullptr);

/// The accent circle with a star that marks a downloaded image as a sticker.
class StickerMarkBadge : public QWidget {
    Q_OBJECT
public:
    explicit StickerMarkBadge(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};

/// One emoji: the app's own image in the emoji box of the style's size when it has one, else the
/// glyph in the style's font.
class EmojiGlyphText : public QWidget {
    Q_OBJECT
public:
    EmojiGlyphText(QString glyph, AppTextStyle style, QWidget* parent = nullptr);
    const QString& glyph() const { return m_glyph; }
    bool drawsImage() const { return !m_asset.isEmpty(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_glyph;
    AppTextStyle m_style;
    QString m_asset;
};

/// The collected stickers as a grid of `columns` square cells (files in the given order, then
/// the settings tile); a text in their place when there are none.
class CollectedStickerGrid : public QWidget {
    Q_OBJECT
public:
    CollectedStickerGrid(QStringList files, std::function<void(const QString&)> onPick,
                         std::function<void(QPointF)> onSettings, int columns, int padding, QWidget* parent = nullptr);
    /// The empty text, or null when there are files.
    QLabel* emptyLabel() const { return m_empty; }
    /// File cells then the settings tile; empty without files.
    QList<HoverTile*> cells() const { return m_cells; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();
    void layoutCells();

    QStringList m_files;
    int m_columns;
    int m_padding;
    QLabel* m_empty = nullptr;
    QWidget* m_content = nullptr;
    QList<HoverTile*> m_cells;
};

}  // namespace ostrel
