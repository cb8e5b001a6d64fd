/*
 * Turns pointer enter and leave into visible changes. Hoverable asks its builder for content on
 * each flip and swaps it only when a different widget comes back; TileHoverLift keeps its child
 * and animates its own scale instead. Both fill themselves through a layout without margins.
 */
#include "app/core/widgets/hoverable.h"

#include "app/framework/widgets/pointer.h"

#include <QVBoxLayout>

namespace ostrel {

namespace {

QVBoxLayout* fillingLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

Hoverable::Hoverable(Qt::CursorShape cursor, Builder build, QWidget* parent)
    : QWidget(parent), m_build(std::move(build)), m_hover(this, [this](bool hovered) {
          rebuild(hovered);
          Q_EMIT hoveredChanged(hovered);
      }) {
    setCursor(cursor);
    fillingLayout(this);
    rebuild(false);
}

bool Hoverable::hovered() const { return m_hover.hovered(); }

void Hoverable::rebuild(bool hovered) {
    if (!m_build) return;
    QWidget* next = m_build(*this, hovered);
    if (next == m_content) return;
    // Destroying the old content also takes it out of the layout, so the two never share the
    // space. The builder must not hand back a child of the old content.
    delete m_content;
    m_content = next;
    if (m_content) layout()->addWidget(m_content);
}

TileHoverLift::TileHoverLift(QWidget* child, QWidget* parent)
    : QWidget(parent),
      m_lift(1.0, motion::kShort, motion::linear()),
      m_hover(this, [this](bool hovered) { m_lift.animateTo(hovered ? kHoverScale : 1.0); }) {
    pointer::setClickCursor(this, true);
    fillingLayout(this)->addWidget(child);
    // Each step of the tween is applied to this widget, so the child is scaled along with it.
    connect(&m_lift, &motion::Tween::valueChanged, this, [this](const QVariant& scale) { motion::setScale(this, scale.toReal()); });
}

bool TileHoverLift::hovered() const { return m_hover.hovered(); }

}  // namespace ostrel
