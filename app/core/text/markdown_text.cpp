/*
 * Three independent passes over Markdown source, built on regular expressions rather than a
 * parser. One only tests for markers, one walks the lines to rejoin stray emphasis markers, and
 * one strips markers through replacements whose order matters. The patterns are function-local
 * statics, compiled on first use and shared by later calls.
 */
#include "app/core/text/markdown_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace ostrel {

bool looksLikeMarkdown(const QString& text) {
    static const QRegularExpression markers(
        QStringLiteral(R"((\*\*|__|~~|`|\[[^\]]+\]\(|^\s{0,3}#{1,6} |^\s*[-*+] |^\s*\d+\. |^\s*>))"),
        QRegularExpression::MultilineOption);
    return markers.match(text).hasMatch();
}

QString normalizeStrandedEmphasis(const QString& text) {
    if (!text.contains(QLatin1Char('\n'))) return text;
    static const QRegularExpression fence(QStringLiteral(R"(^\s*(?:```|~~~))"));
    static const QRegularExpression loneMarker(QStringLiteral(R"(^\s{0,3}(\*\*|__|~~)\s*$)"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size());
    bool insideFence = false;
    for (const QString& line : lines) {
        // A fence that is never closed leaves the rest of the text untouched.
        if (fence.match(line).hasMatch()) {
            insideFence = !insideFence;
            out.append(line);
            continue;
        }
        if (!insideFence) {
            const QRegularExpressionMatch marker = loneMarker.match(line);
            // A marker on the first line or after a blank line has nothing to close, so it stays
            // where it is.
            if (marker.hasMatch() && !out.isEmpty() && !out.last().trimmed().isEmpty()) {
                QString& previous = out.last();
                // Trailing white space goes first: "**Hi " followed by "**" becomes "**Hi**",
                // whereas a space before the marker would keep it from closing the emphasis.
                qsizetype end = previous.size();
                while (end > 0 && previous.at(end - 1).isSpace()) --end;
                previous.truncate(end);
                previous += marker.captured(1);
                continue;
            }
        }
        out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}

QString flattenMarkdownForPreview(const QString& text) {
    static const QRegularExpression rule(QStringLiteral(R"(^\s{0,3}(?:-{3,}|\*{3,}|_{3,})\s*$)"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]]*)\]\([^)]*\))"));
    static const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\([^)]*\))"));
    static const QRegularExpression blockMark(QStringLiteral(R"(^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d+\.\s+))"),
                                              QRegularExpression::MultilineOption);
    static const QRegularExpression inlineMark(QStringLiteral(R"(\*\*|__|~~|`)"));
    static const QRegularExpression space(QStringLiteral(R"(\s+)"));
    QString out = text;
    // Rules go before the inline markers, which would take two asterisks of "***" and leave one
    // behind.
    out.replace(rule, QStringLiteral(" "));
    // Images go before links: the link pattern also matches inside "![cat](u)" and would leave
    // "!cat".
    out.replace(image, QStringLiteral("\\1"));
    out.replace(link, QStringLiteral("\\1"));
    out.replace(blockMark, QString());
    out.replace(inlineMark, QString());
    // Line breaks have to last until here, because block marks are found at line starts.
    out.replace(space, QStringLiteral(" "));
    return out.trimmed();
}

}  // namespace ostrel
