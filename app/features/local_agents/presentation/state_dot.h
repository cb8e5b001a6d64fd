/*
 * Paints a small filled circle, with no outline, in the colour last handed to its setter.
 */
#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace ostrel {

/// The 8 x 8 dot that shows an agent's state in its colour.
class StateDot final : public QWidget {
public:
    explicit StateDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(8, 8); }
    void setColour(const QColor& colour) {
        // An unchanged colour returns early, so a caller may pass it again on each refresh without
        // causing a repaint.
        if (m_colour == colour) return;
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(rect());
    }

private:
    QColor m_colour;
};

}  // namespace ostrel
