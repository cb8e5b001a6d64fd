#pragma once

// One entry of the desktop side rail: 72 wide and 48 high, a 40 × 40 box centred in it holding a
// 22 × 22 icon, a tooltip and a click. The selection shows only through the icon the subclass
// paints; badges are the rail's, drawn over the box's corner.
#include <QWidget>
#include <functional>

namespace ostrel {

class RailItem : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 48;
    static constexpr int kBox = 40;
    static constexpr int kIcon = 22;

    /// The tooltip is the label, then two spaces and `hint` when there is one.
    RailItem(const QString& label, const QString& hint, std::function<void()> onTap, QWidget* parent = nullptr);

    /// The tooltip and the name screen readers read, in a new language.
    void setLabel(const QString& label, const QString& hint);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    /// The 40 × 40 box in the item's coordinates.
    QRect boxRect() const;

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    /// Paints the icon into the 22 × 22 square at the box's centre.
    virtual void paintIcon(QPainter& painter, const QRectF& iconRect) = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    bool m_selected = false;
    bool m_pressed = false;
};

/// A rail entry drawn with a glyph of the app's icons.
class GlyphRailItem : public RailItem {
    Q_OBJECT

public:
    GlyphRailItem(int selectedIcon, int unselectedIcon, const QString& label, const QString& hint,
                  std::function<void()> onTap, QWidget* parent = nullptr);

    /// Draws the icon in the accent colour also while not selected (the Glimlet entry while its
    /// windows run).
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

protected:
    void paintIcon(QPainter& painter, const QRectF& iconRect) override;

private:
    int m_selectedIcon;
    int m_unselectedIcon;
    bool m_highlighted = false;
};

}  // namespace ostrel
