#pragma once

// The monitor mark of the local agents tab.
#include <QColor>
#include <QWidget>

namespace ostrel {

/// A small monitor on a 24-unit grid scaled to the widget: the screen filled when `filled`, else
/// outlined 2 units wide; the stand and foot in round-capped lines.
class LocalAgentsMark final : public QWidget {
    Q_OBJECT

public:
    LocalAgentsMark(bool filled, int size, const QColor& colour, QWidget* parent = nullptr);

    void setFilled(bool filled);
    void setColour(const QColor& colour);
    bool filled() const { return m_filled; }
    QColor colour() const { return m_colour; }

    /// Paints the monitor into `box`.
    static void paint(QPainter& painter, const QRectF& box, bool filled, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_filled;
    QColor m_colour;
};

}  // namespace ostrel
