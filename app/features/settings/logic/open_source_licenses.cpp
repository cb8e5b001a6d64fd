/*
 * Turns a folder of licence files into data for display. The registry reader yields one entry per
 * readable file, the grouping merges entries by package name, and the paragraph splitter lays out
 * a single text. They keep no state between calls.
 */
#include "app/features/settings/logic/open_source_licenses.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

int leadingSpaces(const QString& line) {
    int count = 0;
    while (count < line.size() && line.at(count).isSpace()) ++count;
    return count;
}

constexpr int kCentredIndent = 10;

}  // namespace

QList<LicensePackage> groupLicenses(const QList<LicenseEntry>& entries) {
    QList<LicensePackage> packages;
    // Holds positions in the list, not pointers, because appending may move the elements. The
    // positions are valid until the sort below, after which they are not used.
    QHash<QString, qsizetype> indexOf;
    for (const LicenseEntry& entry : entries) {
        const auto found = indexOf.constFind(entry.package);
        if (found != indexOf.constEnd()) {
            packages[*found].licenses.append(entry.text);
            continue;
        }
        indexOf.insert(entry.package, packages.size());
        packages.append({entry.package, {entry.text}});
    }
    // Sorting starts at the second package, so two or fewer need none: "app, Zlib, boost" becomes
    // "app, boost, Zlib".
    if (packages.size() > 2)
        std::stable_sort(packages.begin() + 1, packages.end(), [](const LicensePackage& a, const LicensePackage& b) {
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
    return packages;
}

QList<LicenseEntry> readLicenseRegistry(const QString& folder) {
    QFile index(folder + QStringLiteral("/index.txt"));
    if (!index.open(QIODevice::ReadOnly)) return {};
    QList<LicenseEntry> entries;
    const QStringList names = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        QFile text(folder + QLatin1Char('/') + name);
        // A name with a slash is skipped, which keeps the reads directly inside the folder; a
        // listed file that does not open is left out without an error.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || !text.open(QIODevice::ReadOnly)) continue;
        entries.append({name, QString::fromUtf8(text.readAll())});
    }
    return entries;
}

QList<LicenseParagraph> licenseParagraphs(const QString& text) {
    QList<LicenseParagraph> paragraphs;
    QStringList lines;
    const auto close = [&] {
        if (lines.isEmpty()) return;
        int indent = std::numeric_limits<int>::max();
        for (const QString& line : lines) indent = std::min(indent, leadingSpaces(line));
        QStringList trimmed;
        for (const QString& line : lines) trimmed.append(line.trimmed());
        // The least indented line decides for the whole paragraph: indents of 6 and 4 give 4, so
        // level 2; 12 gives min(6, 3) = 3 and, being at least 10, a centred one.
        paragraphs.append({trimmed.join(QLatin1Char(' ')), std::min(indent / 2, 3), indent >= kCentredIndent});
        lines.clear();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString bare = line.trimmed();
        if (bare.isEmpty() || bare == QStringLiteral(".")) {
            close();
            continue;
        }
        lines.append(line);
    }
    // The last paragraph may have no blank line after it, so it is closed here.
    close();
    return paragraphs;
}

}  // namespace ostrel
