#pragma once

// The font the app's icons draw their glyphs from (see app_icons.h). The desktop's font package
// installs it as an uncompressed .ttf and as .woff and .woff2; the font database may take the
// .woff2, whose first load unpacks it (Brotli) on the main thread in the turn that shows the first
// page, so the icons read the .ttf when it is there.
#include <QRawFont>

namespace ostrel {

/// The icon font at 24 px from its uncompressed file in a data folder (QStandardPaths'
/// GenericDataLocation); invalid when that file is not installed or holds another family.
QRawFont iconFontFromFile();
/// The same family as the font database gives it; invalid when it is not installed.
QRawFont iconFontFromDatabase();

}  // namespace ostrel
