/*
 * Wraps a widget together with its media, and finds that media again from a screen position by
 * walking up the parents of the widget found there.
 */
#include "app/features/chat/presentation/media/attachment_hit.h"

#include <QVBoxLayout>

namespace ostrel {

AttachmentHitTarget::AttachmentHitTarget(MediaFragment media, QWidget* child, QWidget* parent)
    : QWidget(parent), m_media(std::move(media)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

std::optional<MediaFragment> attachmentAtGlobalPosition(const QWidget* context, const QPoint& globalPosition) {
    if (context == nullptr) return std::nullopt;
    const QWidget* window = context->window();
    if (window == nullptr) return std::nullopt;
    // childAt expects window coordinates and gives null where no child lies, in which case the
    // loop is skipped.
    const QWidget* hit = window->childAt(window->mapFromGlobal(globalPosition));
    // Walking outwards from the deepest widget finds the innermost marker first.
    for (const QWidget* widget = hit; widget != nullptr; widget = widget->parentWidget()) {
        if (const auto* target = qobject_cast<const AttachmentHitTarget*>(widget)) return target->media();
        // A dialog's parent can be another window, so the walk must end here.
        if (widget == window) break;
    }
    return std::nullopt;
}

}  // namespace ostrel
