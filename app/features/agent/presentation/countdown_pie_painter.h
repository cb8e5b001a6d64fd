#pragma once

// The remaining-time pie of a pending agent question: the agent pages and the chat's permission
// and ask cards draw the same one.
#include <QColor>
#include <QWidget>

class QPainter;
class QRectF;

namespace ostrel {

/// A faint full disc with a sector in the full colour from twelve o'clock, clockwise, covering
/// `fraction` (clamped to 0..1) of the turn; 1 means all the time is left.
struct CountdownPiePainter {
    qreal fraction = 1.0;
    QColor colour;

    /// The disc takes half the shorter side of `area` as its radius, centred.
    void paint(QPainter& painter, const QRectF& area) const;
    bool shouldRepaint(const CountdownPiePainter& old) const {
        return old.fraction != fraction || old.colour != colour;
    }
};

/// A square widget showing a CountdownPiePainter; it repaints only when the fraction or the colour
/// changes.
class CountdownPie : public QWidget {
    Q_OBJECT
public:
    explicit CountdownPie(int side, QWidget* parent = nullptr);

    void setPainter(const CountdownPiePainter& painter);
    const CountdownPiePainter& painter() const { return m_painter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CountdownPiePainter m_painter;
};

}  // namespace ostrel
