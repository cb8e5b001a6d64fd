/*
 * Paints a rounded square in the colour of a file type; the type is worked out once at
 * construction, while the brightness is read at each paint.
 */
#include "app/features/chat/presentation/media/attachment_leading.h"

#include "app/core/theme/file_type_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/features/chat/logic/file_type.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

AttachmentLeadingBox::AttachmentLeadingBox(const std::optional<QString>& name, const std::optional<QString>& mime, int size,
                                           QWidget* parent)
    : QWidget(parent), m_slug(fileTypeSlug(mime, name)) {
    setFixedSize(size, size);
}

void AttachmentLeadingBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The corner scales with the box: a size of 40 gives a radius of 8.
    const qreal radius = width() * 0.2;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, FileTypeColors::forSlug(m_slug, ThemeContext::instance().brightness()));
}

}  // namespace ostrel
