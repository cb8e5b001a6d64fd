#pragma once

#include "app/core/theme/brightness.h"

#include <QColor>
#include <QString>

namespace ostrel {

/// Tints of file-type icons, keyed by the file-type slug ("pdf", "md", "doc", "sheet", "slides",
/// "code", "archive", "audio", "video", "file").
struct FileTypeColors {
    /// The tint of `slug`; a slug without its own tint takes the "file" tint.
    static QColor forSlug(const QString& slug, Brightness brightness);
    /// The tile behind a file-type glyph, and its 1 px border.
    static QColor tileFill(Brightness brightness);
    static QColor tileBorder(Brightness brightness);
};

}  // namespace ostrel
