#pragma once

// Whether a fetched file would run code when handed to the desktop's opener. Nothing here marks
// downloads as untrusted, and the opener starts programs, desktop entries and scripts as readily
// as it shows a picture, so such files are only ever revealed in their folder.
#include <QString>

namespace ostrel {

/// True for an executable, shared library, desktop entry, script, AppImage, Java archive or launcher,
/// package or sandbox bundle, or Windows program by content or by name, and for any file with an
/// execute bit.
bool isRunnableFile(const QString& path);

}  // namespace ostrel
