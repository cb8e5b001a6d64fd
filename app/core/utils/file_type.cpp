/*
 * Sorts files into kinds by an ordered table: the lower-cased name and MIME type are tried against
 * each row, and the first row that either one fits decides. A separate check looks at the name's
 * extension alone to recognise images.
 */
#include "app/core/utils/file_type.h"

#include <QStringList>
#include <array>

namespace ostrel {
namespace {

struct SlugRule {
    const char* slug;
    QStringList endings;
    QStringList mimeParts;
};

// Row order is part of the result. "text/csv" contains both "csv" and "text", and is a sheet
// because that row stands before "doc"; the broad "text" must stay last.
const std::array<SlugRule, 9>& slugRules() {
    static const std::array<SlugRule, 9> rules{{
        {"md", {".md", ".markdown"}, {"markdown"}},
        {"pdf", {".pdf"}, {"pdf"}},
        {"sheet", {".xls", ".xlsx", ".csv", ".numbers", ".ods"}, {"sheet", "excel", "csv"}},
        {"slides", {".ppt", ".pptx", ".key", ".odp"}, {"presentation", "powerpoint"}},
        {"code",
         {".py", ".js", ".mjs", ".ts", ".tsx", ".jsx", ".dart", ".sh", ".bash", ".go", ".rs", ".java", ".kt", ".c", ".h",
          ".cpp", ".cc", ".rb", ".php", ".css", ".scss", ".swift", ".sql", ".yaml", ".yml", ".xml", ".toml", ".json",
          ".html", ".htm"},
         {"json", "html"}},
        {"archive", {".zip", ".rar", ".7z", ".tar", ".gz", ".tgz"}, {"zip", "compressed"}},
        {"audio", {".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg"}, {"audio"}},
        {"video", {".mp4", ".mov", ".avi", ".mkv", ".webm"}, {"video"}},
        {"doc", {".doc", ".docx", ".rtf", ".odt", ".pages", ".txt", ".text", ".log"}, {"word", "text"}},
    }};
    return rules;
}

}  // namespace

QString fileTypeSlug(const std::optional<QString>& mimeType, const std::optional<QString>& fileName) {
    const QString mime = mimeType.value_or(QString()).toLower();
    const QString name = fileName.value_or(QString()).toLower();
    for (const SlugRule& rule : slugRules()) {
        const bool byName = std::any_of(rule.endings.begin(), rule.endings.end(),
                                        [&name](const QString& ending) { return name.endsWith(ending); });
        const bool byMime = std::any_of(rule.mimeParts.begin(), rule.mimeParts.end(),
                                        [&mime](const QString& part) { return mime.contains(part); });
        // A MIME match in an earlier row beats a name match in a later one: "notes.txt" sent as
        // "application/json" gives "code".
        if (byName || byMime) return QString::fromLatin1(rule.slug);
    }
    return QStringLiteral("file");
}

bool isImageAttachmentName(const QString& name) {
    static const QStringList imageExtensions{"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "bmp"};
    // Just the part after the last dot counts, so "photo.png.zip" is no image, while a bare ".png"
    // is one.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    return imageExtensions.contains(name.mid(dot + 1).toLower());
}

}  // namespace ostrel
