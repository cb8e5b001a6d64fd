#pragma once

// What kind of file a name denotes, the filter categories of file lists, and the short size and
// time texts of file rows.
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;

enum class DownloadKind { image, audio, video, pdf, doc, sheet, slides, archive, other };

/// The filters of file lists, in tab order. `sticker` is the downloads page's own: it keeps the
/// collected stickers, which no name alone can tell.
enum class DownloadCategory { all, image, media, document, archive, other, sticker };

/// A conversation's file list: every category but `sticker`.
const QList<DownloadCategory>& fileListCategories();
/// The downloads page: all seven.
const QList<DownloadCategory>& downloadsPageCategories();

/// Whether `fileName` belongs under `category` (`all` takes every name, `sticker` none).
bool categoryMatchesName(DownloadCategory category, const QString& fileName);

/// By the lower-cased name's ending; `other` when no group matches.
DownloadKind downloadKindFromName(const QString& name);
DownloadCategory categoryOfKind(DownloadKind kind);

QString downloadKindLabel(const AppLocalizations& l10n, DownloadKind kind);
QString downloadCategoryLabel(const AppLocalizations& l10n, DownloadCategory category);

/// "1023 B", "1.5 KB", "100 KB" (no decimal from 100 on), at most GB; "" for 0 or less.
QString humanFileSize(qint64 bytes);

/// Month, day and 24-hour time within the current year, else year, month and day, in the active
/// formatting locale; "" for an absent or non-positive time. `nowMs` is the current time.
QString downloadTimeLabel(std::optional<qint64> ms, qint64 nowMs);

}  // namespace ostrel
