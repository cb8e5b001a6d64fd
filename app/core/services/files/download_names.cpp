/*
 * Works out file names from text that a peer or an address supplied, without touching the disk, so
 * a name already taken is not noticed here. `composeChatDownloadName` (for a "file") and
 * `glimletDownloadName` first try the supplied name through `safeOriginalFilename`, their common
 * filter. When nothing usable is left, the first builds a name from kind, label and time, and the
 * second falls back to the source address and then to a fixed word.
 */
#include "app/core/services/files/download_names.h"

#include "app/core/utils/display_name.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <QRegularExpression>

namespace ostrel {
namespace {

constexpr qsizetype kMaxFilenameLength = 80;
// Counted with the dot, so up to 11 characters may follow it. Lengths here are in UTF-16 units, as
// QString::size gives them.
constexpr qsizetype kMaxKeptExtensionLength = 12;
constexpr qsizetype kMaxLabelLength = 24;

bool isControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

QString withoutAny(const QString& text, QStringView removed) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : withoutInvisibleControls(text)) {
        if (isControl(c) || removed.contains(c)) continue;
        kept += c;
    }
    return kept;
}

QString capFilename(const QString& name) {
    if (name.size() <= kMaxFilenameLength) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A 100-character name ending in ".pdf" keeps its first 76 characters plus those 4. A dot at
    // the start, or one too far from the end, marks no extension and the name is simply cut at 80.
    if (dot > 0 && name.size() - dot <= kMaxKeptExtensionLength) {
        const QString extension = name.mid(dot);
        return name.left(kMaxFilenameLength - extension.size()) + extension;
    }
    return name.left(kMaxFilenameLength);
}

QString defaultExtension(const QString& kind) {
    if (kind == QLatin1String("image")) return QStringLiteral("jpg");
    if (kind == QLatin1String("audio")) return QStringLiteral("m4a");
    if (kind == QLatin1String("video")) return QStringLiteral("mp4");
    return QStringLiteral("bin");
}

// The name comes from the sender: an "extension" that carries path or reserved characters would
// let the saved name climb out of the downloads folder, so the kind's extension is used instead.
QString extensionForMedia(const std::optional<QString>& fileName, const QString& kind) {
    if (fileName) {
        const qsizetype dot = fileName->lastIndexOf(QLatin1Char('.'));
        // A leading dot (".profile") or a trailing one ("photo.") gives no extension.
        if (dot > 0 && dot < fileName->size() - 1) {
            const QString extension = fileName->mid(dot + 1);
            // Equal after stripping means nothing forbidden was in it; "a/b" would come back as
            // "ab" and is refused.
            if (withoutAny(extension, u"<>:\"/\\|?*") == extension) return extension;
        }
    }
    return defaultExtension(kind);
}

QString slug(const QString& kind) {
    const QString lowered = kind.trimmed().toLower();
    return lowered.isEmpty() ? QStringLiteral("file") : lowered;
}

QString safeFilenameSegment(const QString& label) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // Tabs and line breaks are control characters and vanish here, before the replacement: a space
    // between two words becomes "_", but a tab there joins them.
    QString segment = withoutAny(label, u"\\/:*?\"<>|");
    segment.replace(whitespace, QStringLiteral("_"));
    segment = segment.trimmed();
    if (segment.isEmpty()) return QStringLiteral("chat");
    return segment.left(kMaxLabelLength);
}

QString stamp(qint64 timeMs) {
    // An unknown time gets zeros in the same 15-character layout, so the parts of the name keep
    // their shape.
    if (timeMs <= 0) return QStringLiteral("00000000_000000");
    return QDateTime::fromMSecsSinceEpoch(timeMs, Qt::LocalTime).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// Both "JPG" and ".JPG" give ".jpg"; an empty extension adds no dot.
QString normalizeExt(const QString& extension) {
    QString trimmed = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    if (trimmed.isEmpty()) return {};
    return QLatin1Char('.') + trimmed.toLower();
}

/// A name with a dot somewhere after its first and before its last character has an extension.
bool hasInnerDot(const QString& name) {
    // The size test comes first because a one-character name would make the start index -1, which
    // Qt takes as the last character. "a.b" passes, ".gz" and "name." do not.
    return name.size() >= 3 && name.lastIndexOf(QLatin1Char('.'), name.size() - 2) >= 1;
}

QString withMimeExtension(const QString& name, const std::optional<QString>& mimeType) {
    // An extension already there wins, even when the MIME type says otherwise.
    if (hasInnerDot(name)) return name;
    const QString extension = extensionForMimeType(mimeType);
    return extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
}

std::optional<QString> lastSegmentOfWebUrl(const std::optional<QString>& sourceUrl) {
    if (!sourceUrl) return std::nullopt;
    const QUrl url(sourceUrl->trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return std::nullopt;
    // Decoding comes before the split, so an encoded slash separates too: "/a%2Fb.pdf" ends in
    // "b.pdf". The query is not part of the path.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty()) return std::nullopt;
    return segments.last();
}

}  // namespace

std::optional<QString> safeOriginalFilename(const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    // Backslashes become slashes first, so "C:\tmp\a.txt" yields "a.txt" on every platform. With
    // no slash at all lastIndexOf gives -1 and the whole name stays.
    QString base = QString(*name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    const QString cleaned = withoutAny(base, u"<>:\"/\\|?*").trimmed();
    // Checked after the stripping, which can itself produce such a name: "<..>" turns into "..".
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")) return std::nullopt;
    return capFilename(cleaned);
}

QString buildDownloadFilename(const QString& conversationLabel, qint64 timeMs, const QString& extension,
                              const QString& mediaKind) {
    return slug(mediaKind) + QLatin1Char('_') + safeFilenameSegment(conversationLabel) + QLatin1Char('_') +
           stamp(timeMs) + normalizeExt(extension);
}

QString composeChatDownloadName(const QString& conversationLabel, qint64 messageTimeMs, const QString& mediaKind,
                                const std::optional<QString>& ownFileName) {
    // Other kinds take only the extension from their own name. A "file" called ".." has neither a
    // usable name nor an extension, so it gets a built name ending in ".bin".
    if (mediaKind == QLatin1String("file")) {
        if (std::optional<QString> kept = safeOriginalFilename(ownFileName)) return *kept;
    }
    return buildDownloadFilename(conversationLabel, messageTimeMs, extensionForMedia(ownFileName, mediaKind),
                                 mediaKind);
}

QString extensionForMimeType(const std::optional<QString>& mimeType) {
    static const QHash<QString, QString> extensions{
        {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/jpg"), QStringLiteral("jpg")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},
        {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/svg+xml"), QStringLiteral("svg")},
        {QStringLiteral("application/json"), QStringLiteral("json")},
        {QStringLiteral("text/json"), QStringLiteral("json")},
        {QStringLiteral("text/csv"), QStringLiteral("csv")},
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        {QStringLiteral("text/html"), QStringLiteral("html")},
        {QStringLiteral("text/markdown"), QStringLiteral("md")},
        {QStringLiteral("application/pdf"), QStringLiteral("pdf")},
        {QStringLiteral("application/zip"), QStringLiteral("zip")},
        {QStringLiteral("application/xml"), QStringLiteral("xml")},
        {QStringLiteral("text/xml"), QStringLiteral("xml")},
        {QStringLiteral("video/mp4"), QStringLiteral("mp4")},
        {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")},
    };
    if (!mimeType) return {};
    // "Text/HTML; charset=utf-8" is looked up as "text/html", so the keys above must stay lower
    // case. An unlisted type gives "".
    const QString essence = mimeType->trimmed().toLower().section(QLatin1Char(';'), 0, 0).trimmed();
    return extensions.value(essence);
}

QString glimletDownloadName(const std::optional<QString>& mimeType, const std::optional<QString>& suggestedName,
                            const std::optional<QString>& sourceUrl) {
    if (std::optional<QString> suggested = safeOriginalFilename(suggestedName))
        return withMimeExtension(*suggested, mimeType);
    // The decoded segment can hold reserved characters as well, so it goes through the same
    // filter.
    if (std::optional<QString> fromUrl = safeOriginalFilename(lastSegmentOfWebUrl(sourceUrl)))
        return withMimeExtension(*fromUrl, mimeType);
    return withMimeExtension(QStringLiteral("download"), mimeType);
}

}  // namespace ostrel
