/*
 * Turns raw download facts into what the user reads: a file name into a kind, a kind into a
 * category or label, a byte count into a size, and a time stamp into a short date. The name's
 * ending alone decides the kind, and filtering by category builds on that same kind, so a new
 * ending in the table reaches labels and filters together. The functions keep no state beyond
 * tables built on first use.
 */
#include "app/features/downloads/logic/download_kinds.h"

#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QLocale>
#include <array>
#include <memory>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

namespace ostrel {

namespace {

struct KindEndings {
    DownloadKind kind;
    std::initializer_list<const char*> endings;
};

// Endings are lower case and include the dot, as downloadKindFromName lowers the name before
// comparing. The initializer lists do not own their elements; these live as long as the static
// table they are written in.
const std::array<KindEndings, 8>& kindEndings() {
    static const std::array<KindEndings, 8> groups{{
        {DownloadKind::image, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic", ".heif"}},
        {DownloadKind::audio, {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac"}},
        {DownloadKind::video, {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm"}},
        {DownloadKind::pdf, {".pdf"}},
        {DownloadKind::doc, {".doc", ".docx", ".rtf", ".md", ".markdown", ".txt"}},
        {DownloadKind::sheet, {".xls", ".xlsx", ".csv", ".numbers"}},
        {DownloadKind::slides, {".ppt", ".pptx", ".key"}},
        {DownloadKind::archive, {".zip", ".rar", ".7z", ".tar", ".gz"}},
    }};
    return groups;
}

/// The pattern ICU suggests for `skeleton` in the default formatting locale, applied to `ms`.
QString formatBySkeleton(qint64 ms, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(QLocale().name().toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    format.format(UDate(ms), text);
    // Both sides hold UTF-16, so length() fits as it is. QString copies the characters, which is
    // needed because the buffer dies with text.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

const QList<DownloadCategory>& fileListCategories() {
    static const QList<DownloadCategory> categories{DownloadCategory::all,      DownloadCategory::image,
                                                    DownloadCategory::media,    DownloadCategory::document,
                                                    DownloadCategory::archive, DownloadCategory::other};
    return categories;
}

const QList<DownloadCategory>& downloadsPageCategories() {
    // The same categories in the same order, with sticker added last.
    static const QList<DownloadCategory> categories = fileListCategories() + QList{DownloadCategory::sticker};
    return categories;
}

// Only the end of the name counts: "Photo.JPG" is an image, "backup.tar.gz" an archive through
// ".gz", and "pdf" without a dot is other.
DownloadKind downloadKindFromName(const QString& name) {
    const QString lower = name.toLower();
    for (const KindEndings& group : kindEndings())
        for (const char* ending : group.endings)
            if (lower.endsWith(QLatin1String(ending))) return group.kind;
    return DownloadKind::other;
}

// Never true for sticker, because categoryOfKind does not return it; stickers cannot be picked out
// by file name.
bool categoryMatchesName(DownloadCategory category, const QString& fileName) {
    return category == DownloadCategory::all || categoryOfKind(downloadKindFromName(fileName)) == category;
}

// Several kinds fold into one category: audio and video into media, and pdf, doc, sheet and slides
// into document.
DownloadCategory categoryOfKind(DownloadKind kind) {
    switch (kind) {
    case DownloadKind::image: return DownloadCategory::image;
    case DownloadKind::audio:
    case DownloadKind::video: return DownloadCategory::media;
    case DownloadKind::pdf:
    case DownloadKind::doc:
    case DownloadKind::sheet:
    case DownloadKind::slides: return DownloadCategory::document;
    case DownloadKind::archive: return DownloadCategory::archive;
    case DownloadKind::other: break;
    }
    return DownloadCategory::other;
}

QString downloadKindLabel(const AppLocalizations& l10n, DownloadKind kind) {
    switch (kind) {
    // Borrowed from the image viewer, as the fallback below is from the chat; rewording either
    // text there changes it here too.
    case DownloadKind::image: return l10n.imageViewerDefaultTitle();
    case DownloadKind::audio: return l10n.downloadsKindAudio();
    case DownloadKind::video: return l10n.downloadsKindVideo();
    case DownloadKind::pdf: return QStringLiteral("PDF");
    case DownloadKind::doc: return l10n.downloadsKindDoc();
    case DownloadKind::sheet: return l10n.downloadsKindSheet();
    case DownloadKind::slides: return l10n.downloadsKindSlides();
    case DownloadKind::archive: return l10n.downloadsKindArchive();
    case DownloadKind::other: break;
    }
    return l10n.chatFileFallbackName();
}

QString downloadCategoryLabel(const AppLocalizations& l10n, DownloadCategory category) {
    switch (category) {
    case DownloadCategory::all: return l10n.downloadsFilterAll();
    case DownloadCategory::image: return l10n.imageViewerDefaultTitle();
    case DownloadCategory::media: return l10n.downloadsFilterMedia();
    case DownloadCategory::document: return l10n.downloadsKindDoc();
    case DownloadCategory::archive: return l10n.downloadsKindArchive();
    case DownloadCategory::sticker: return l10n.downloadsFilterSticker();
    case DownloadCategory::other: break;
    }
    return l10n.downloadsFilterOther();
}

QString humanFileSize(qint64 bytes) {
    // An unknown size, held as 0, shows as nothing rather than "0 B".
    if (bytes <= 0) return {};
    static const std::array<const char*, 4> units{"B", "KB", "MB", "GB"};
    double size = double(bytes);
    int unit = 0;
    // Stops at GB, so 5 TB reads "5120 GB".
    while (size >= 1024.0 && unit < 3) {
        size /= 1024.0;
        ++unit;
    }
    // One decimal below 100 and none from there on: 1536 bytes give "1.5 KB" and 153600 give "150
    // KB". Plain bytes have no decimals.
    const QString number = unit == 0 ? QString::number(qint64(size)) : QString::number(size, 'f', size >= 100 ? 0 : 1);
    return number + QLatin1Char(' ') + QLatin1String(units[std::size_t(unit)]);
}

// A missing or non-positive time gives an empty label.
QString downloadTimeLabel(std::optional<qint64> ms, qint64 nowMs) {
    if (!ms || *ms <= 0) return {};
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*ms);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    // Compares calendar years in local time, not a span of twelve months: on 1 January, a file
    // from the day before already shows its year and loses its clock time.
    if (at.date().year() == now.date().year())
        return formatBySkeleton(*ms, "Md") + QLatin1Char(' ') + formatBySkeleton(*ms, "Hm");
    return formatBySkeleton(*ms, "yMd");
}

}  // namespace ostrel
