#pragma once

#include <QImage>
#include <QString>

namespace ostrel::host {

/// The private folder the captures are written to: "screenshots" under `cacheDir`, created by
/// this user with mode 0700. A name already taken by anything else (a file, a link, a folder of
/// another owner or with wider rights) is never used: a suffix ("screenshots-1", …) is tried
/// instead. Empty when no folder could be made.
QString prepareSnapFolder(const QString& cacheDir);

/// Removes the files in `folder` last changed more than `maxAgeDays` before `nowMs`; answers how many.
int sweepSnapFolder(const QString& folder, qint64 nowMs, int maxAgeDays = 7);

/// Encodes `image` as PNG into a new file "ostrel-snap-<nowMs>.png" in `folder` (a suffix when the
/// name exists), created exclusively with mode 0600 and never through a link. The file's path, or
/// empty when there was no image or it could not be written.
QString writeSnapFile(const QString& folder, const QImage& image, qint64 nowMs);

}  // namespace ostrel::host
