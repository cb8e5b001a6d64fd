#pragma once

// The texts of a moment card: its relative time, a file's size, and the plain file name a media
// download is saved under.
#include <QString>

namespace ostrel {

class AppLocalizations;

/// "" for an unknown time (0); then just now, minutes, hours, yesterday, days, and from 7 days on
/// the month and day. Whole units, truncated; a time in the future is just now.
QString formatMomentTime(qint64 createdAtMs, qint64 nowMs, const AppLocalizations& l10n);
/// "512B", "1.5KB", "2.0MB".
QString formatMomentFileSize(qint64 bytes);

/// The name a media item is saved under: the file's own name when it has one, else the URL's
/// last segment without its query. Both come from other people, so the result is one plain name:
/// no separators, no "..", no control characters, and "file" when nothing is left.
QString momentMediaFileName(const QString& url, const QString& fileName = {});

}  // namespace ostrel
