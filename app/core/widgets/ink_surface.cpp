/*
 * Builds the surface from the inside out: the child, a padded holder around it if asked for, the
 * ink around that if there is a callback, and last the surface's own layout. As the padding lies
 * inside the ink, it is highlighted and takes presses too. Colours are read from the theme at each
 * paint, so a repaint is enough to follow a theme change.
 */
#include "app/core/widgets/ink_surface.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/pointer.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// Material ink: the hover colour over the whole surface while hovered, a deeper tone while pressed.
class MaterialInk final : public InkResponse {
public:
    MaterialInk(Scheduler& scheduler, InkCallbacks callbacks, QWidget* content, InkHover hover, qreal radius)
        : InkResponse(scheduler, std::move(callbacks), content), m_hover(hover), m_radius(radius) {
        pointer::setClickCursor(this, true);
        connect(this, &InkResponse::inkStateChanged, this, qOverload<>(&QWidget::update));
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hovered() && !pressed()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        if (hovered()) painter.fillPath(shape, InkSurface::hoverColor(m_hover));
        // Laid over the hover colour, not in place of it: with InkHover::material the same overlay
        // is applied twice, which gives the deeper tone.
        if (pressed()) painter.fillPath(shape, ThemeContext::instance().palette().overlayFaint);
    }

private:
    // The colour choice; the hover watcher of the same name is a separate, private member of
    // InkResponse.
    InkHover m_hover;
    qreal m_radius;
};

}  // namespace

QColor InkSurface::hoverColor(InkHover hover) {
    const AppPalette palette = ThemeContext::instance().palette();
    switch (hover) {
    case InkHover::material: return palette.overlayFaint;
    case InkHover::ink: return palette.inkHover;
    case InkHover::neutral: return palette.hoverFill;
    }
    return palette.overlayFaint;
}

InkSurface::InkSurface(Scheduler& scheduler, QWidget* child, InkCallbacks callbacks, InkSurfaceOptions options,
                       QWidget* parent)
    : QWidget(parent) {
    QWidget* content = child;
    if (options.padding) {
        content = new QWidget;
        auto* padded = new QVBoxLayout(content);
        padded->setContentsMargins(*options.padding);
        padded->setSpacing(0);
        if (child) padded->addWidget(child);
    }
    if (callbacks.any()) {
        // A desktop row takes neither `hover` nor `borderRadius`; material ink without a radius
        // gets square corners.
        if (options.desktopRow) {
            m_response = new DesktopRowInk(scheduler, std::move(callbacks), content);
        } else {
            m_response = new MaterialInk(scheduler, std::move(callbacks), content, options.hover,
                                         options.borderRadius.value_or(0.0));
        }
        content = m_response;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Null only when there is no child, no padding and no callback; the surface then stays empty.
    if (content) layout->addWidget(content);
}

}  // namespace ostrel
