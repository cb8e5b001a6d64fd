#pragma once

// Marks each attachment tile and file row with its media, so a menu opened over a set of
// attachments can act on the one under the pointer rather than on the first.
#include "app/core/network/ws/fragment/fragment.h"

#include <QPoint>
#include <QWidget>
#include <optional>

namespace ostrel {

/// Holds `child` edge to edge and carries `media`; it draws nothing of its own.
class AttachmentHitTarget : public QWidget {
    Q_OBJECT
public:
    AttachmentHitTarget(MediaFragment media, QWidget* child, QWidget* parent = nullptr);

    const MediaFragment& media() const { return m_media; }

private:
    MediaFragment m_media;
};

/// The media of the innermost marked widget under `globalPosition` in the window of `context`;
/// none when no marked widget is there.
std::optional<MediaFragment> attachmentAtGlobalPosition(const QWidget* context, const QPoint& globalPosition);

}  // namespace ostrel
