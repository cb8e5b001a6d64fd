#pragma once

// The two progress marks of the kit: a spinning arc and a thin bar, each either showing a value or
// running indeterminately while it is visible.
#include <QColor>
#include <QWidget>
#include <optional>

class QPainter;
class QVariantAnimation;

namespace ostrel {

/// Paints one frame of an indeterminate spinner into `box`: an arc whose start turns and whose
/// length breathes with `phase` (0 to 1, one full cycle).
void paintIndeterminateArc(QPainter& painter, const QRectF& box, const QColor& color, qreal strokeWidth, qreal phase);

/// The cycle of the indeterminate marks; long enough to read as calm.
inline constexpr int kIndeterminateCycleMs = 1400;

/// A `diameter` × `diameter` spinner. It animates only while shown.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT

public:
    explicit CircularProgressIndicator(qreal diameter, qreal strokeWidth, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_diameter;
    qreal m_strokeWidth;
    QColor m_color;
    QVariantAnimation* m_spin;
};

/// A bar filling its width: `value` (0 to 1) of it in the value colour over the track, or, with no
/// value, a segment sweeping across while shown. Corners are rounded by `radius`.
class LinearProgressIndicator : public QWidget {
    Q_OBJECT

public:
    explicit LinearProgressIndicator(qreal height, QWidget* parent = nullptr);

    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return m_value; }
    void setColors(const QColor& track, const QColor& value);
    void setRadius(qreal radius);
    bool isAnimating() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncAnimation();

    qreal m_height;
    qreal m_radius = 0;
    std::optional<qreal> m_value;
    QColor m_track;
    QColor m_valueColor;
    QVariantAnimation* m_sweep;
};

}  // namespace ostrel
