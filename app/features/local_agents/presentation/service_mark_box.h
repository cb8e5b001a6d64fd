/*
 * Draws a small bordered tile in the current theme colours and centres the one widget handed to it
 * on top.
 */
#pragma once

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>

namespace ostrel {

/// A 56 x 56 rounded box (radius 10) on the card surface holding a service's mark.
class ServiceMarkBox final : public QWidget {
public:
    explicit ServiceMarkBox(QWidget* mark) {
        setFixedSize(56, 56);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(mark, 0, Qt::AlignCenter);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(QPen(palette.border, 1.0));
        painter.setBrush(palette.card);
        // The 1 px outline is centred on its path, so the rectangle is inset by half a pixel: the
        // path runs from 0.5 to 55.5 and the stroke covers 0 to 56, without being cut off at the
        // edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

}  // namespace ostrel
