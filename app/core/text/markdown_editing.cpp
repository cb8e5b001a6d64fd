/*
 * Helpers for editing Markdown source: one turns a format command into a single text replacement
 * with a caret position, one splits text into styled runs, and one counts characters as a reader
 * sees them. Highlighting goes from text to lines to inline pieces. The line rule marks the prefix
 * and picks the base style, the inline rule divides the rest, and offsets are shifted from piece
 * to line to whole text on the way. The runs come in order and cover the text without gaps,
 * counted in UTF-16 units.
 */
#include "app/core/text/markdown_editing.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace ostrel {
namespace {

QString wrapMarkerOf(MarkdownFormat format) {
    switch (format) {
    case MarkdownFormat::bold: return QStringLiteral("**");
    case MarkdownFormat::italic: return QStringLiteral("*");
    case MarkdownFormat::inlineCode: return QStringLiteral("`");
    default: return {};
    }
}

QString linePrefixOf(MarkdownFormat format) {
    switch (format) {
    case MarkdownFormat::heading: return QStringLiteral("## ");
    case MarkdownFormat::list: return QStringLiteral("- ");
    case MarkdownFormat::quote: return QStringLiteral("> ");
    default: return {};
    }
}

/// Appends [start, end) of the line as `role`, skipping empty pieces.
void appendHighlightRun(QList<MarkdownHighlightRun>& runs, int start, int end, MarkdownHighlightRole role,
                        bool bold = false, bool italic = false) {
    if (end > start) runs.append(MarkdownHighlightRun{start, end - start, role, bold, italic});
}

/// The inline rules over [from, to) of `line`; text between matches keeps `base`.
void highlightInlineRuns(QList<MarkdownHighlightRun>& runs, const QString& line, int from, int to,
                         MarkdownHighlightRole base, bool bold, bool italic) {
    // Groups 1 to 3 are bold, 4 to 6 code and 7 to 12 a link. Matches do not nest: "**`a`**" is
    // one bold piece with the backticks inside it. A marker that is never closed matches nothing
    // and keeps the base style.
    static const QRegularExpression inlinePattern(QStringLiteral(
        R"((\*\*)([^*\n]+?)(\*\*)|(`)([^`\n]+?)(`)|(\[)([^\]\n]+?)(\])(\()([^)\n]+?)(\)))"));
    // Matching runs on the cut-out part, so its offsets start at 0 and need `from` added to become
    // line offsets.
    const QString part = line.mid(from, to - from);
    int cursor = 0;
    QRegularExpressionMatchIterator matches = inlinePattern.globalMatch(part);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        appendHighlightRun(runs, from + cursor, from + int(m.capturedStart()), base, bold, italic);
        const auto piece = [&](int group, MarkdownHighlightRole role, bool pieceBold) {
            appendHighlightRun(runs, from + int(m.capturedStart(group)), from + int(m.capturedEnd(group)), role,
                               pieceBold, italic);
        };
        // A group that took no part in the match has the start -1, which tells the three
        // alternatives apart.
        if (m.capturedStart(1) >= 0) {
            piece(1, MarkdownHighlightRole::mark, false);
            piece(2, MarkdownHighlightRole::boldText, true);
            piece(3, MarkdownHighlightRole::mark, false);
        } else if (m.capturedStart(4) >= 0) {
            piece(4, MarkdownHighlightRole::mark, false);
            piece(5, MarkdownHighlightRole::codeText, bold);
            piece(6, MarkdownHighlightRole::mark, false);
        } else {
            piece(7, MarkdownHighlightRole::mark, false);
            piece(8, MarkdownHighlightRole::linkText, bold);
            // "](" + address + ")" are one mark run.
            appendHighlightRun(runs, from + int(m.capturedStart(9)), from + int(m.capturedEnd(12)),
                               MarkdownHighlightRole::mark);
        }
        cursor = int(m.capturedEnd());
    }
    // The tail after the last match; without any match the cursor is still 0 and the whole range
    // becomes one base run.
    appendHighlightRun(runs, from + cursor, to, base, bold, italic);
}

}  // namespace

// The result gives the position to replace at, the number of characters removed, the text put in
// and the caret in the changed text. Offsets outside the text are clamped, and a selection made
// backwards is turned round.
MarkdownEdit markdownFormatEdit(const QString& text, int start, int end, MarkdownFormat format) {
    start = std::clamp(start, 0, int(text.size()));
    end = std::clamp(end, 0, int(text.size()));
    if (end < start) std::swap(start, end);
    const QString selected = text.mid(start, end - start);
    switch (format) {
    case MarkdownFormat::bold:
    case MarkdownFormat::italic:
    case MarkdownFormat::inlineCode: {
        const QString marker = wrapMarkerOf(format);
        const int markerLength = int(marker.size());
        // Without a selection the caret lands between the markers, otherwise behind the closing
        // one: bold on "ab" at 0 gives "**ab**" and the caret 0 + 4 + 2 = 6.
        const int caret = selected.isEmpty() ? start + markerLength : start + 2 * markerLength + int(selected.size());
        return {start, end - start, marker + selected + marker, caret};
    }
    case MarkdownFormat::heading:
    case MarkdownFormat::list:
    case MarkdownFormat::quote: {
        const QString prefix = linePrefixOf(format);
        // A start of 0 is handled apart, because a search from -1 would begin at the last
        // character. With no newline found, -1 + 1 gives the start of the text. In "ab\ncd" with
        // start 4 the newline at 2 gives line start 3, and a heading moves the caret to 4 + 3 = 7.
        const int lineStart = start == 0 ? 0 : int(text.lastIndexOf(QLatin1Char('\n'), start - 1)) + 1;
        return {lineStart, 0, prefix, start + int(prefix.size())};
    }
    case MarkdownFormat::link:
        if (selected.isEmpty()) return {start, 0, QStringLiteral("[]()"), start + 1};
        // The caret goes between the parentheses, ready for the address: "ab" at 0 becomes
        // "[ab]()" with the caret at 2 + 3 = 5.
        return {start, end - start, QLatin1Char('[') + selected + QStringLiteral("]()"), end + 3};
    }
    return {start, 0, {}, start};
}

QList<MarkdownHighlightRun> highlightMarkdownLine(const QString& line) {
    static const QRegularExpression heading(QStringLiteral(R"(^(#{1,6})\s+(.*)$)"));
    static const QRegularExpression quote(QStringLiteral(R"(^(\s*)(>\s+)(.*)$)"));
    static const QRegularExpression listItem(QStringLiteral(R"(^(\s*)([-*+]|\d+\.)\s+(.*)$)"));
    QList<MarkdownHighlightRun> runs;
    const int length = int(line.size());
    // The first rule that matches decides for the whole line. Each needs white space after its
    // marker, so "#tag" is not a heading.
    if (const auto m = heading.match(line); m.hasMatch()) {
        const int textStart = int(m.capturedStart(2));
        appendHighlightRun(runs, 0, textStart, MarkdownHighlightRole::mark);
        highlightInlineRuns(runs, line, textStart, length, MarkdownHighlightRole::headingText, true, false);
    } else if (const auto q = quote.match(line); q.hasMatch()) {
        appendHighlightRun(runs, 0, int(q.capturedEnd(1)), MarkdownHighlightRole::plain);
        appendHighlightRun(runs, int(q.capturedStart(2)), int(q.capturedEnd(2)), MarkdownHighlightRole::mark);
        highlightInlineRuns(runs, line, int(q.capturedStart(3)), length, MarkdownHighlightRole::quoteText, false, true);
    } else if (const auto l = listItem.match(line); l.hasMatch()) {
        appendHighlightRun(runs, 0, int(l.capturedEnd(1)), MarkdownHighlightRole::plain);
        // The mark runs up to the start of the text, since the spaces after the marker belong to
        // no group: in "  - item" it covers 2 to 4.
        appendHighlightRun(runs, int(l.capturedStart(2)), int(l.capturedStart(3)), MarkdownHighlightRole::mark);
        highlightInlineRuns(runs, line, int(l.capturedStart(3)), length, MarkdownHighlightRole::plain, false, false);
    } else {
        highlightInlineRuns(runs, line, 0, length, MarkdownHighlightRole::plain, false, false);
    }
    return runs;
}

QList<MarkdownHighlightRun> highlightMarkdownText(const QString& text) {
    QList<MarkdownHighlightRun> runs;
    int offset = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Each newline gets a plain run of its own, and the offset steps past it: "a\nb" gives
        // runs at 0, 1 and 2.
        if (i > 0) runs.append(MarkdownHighlightRun{offset++, 1, MarkdownHighlightRole::plain});
        for (MarkdownHighlightRun run : highlightMarkdownLine(lines[i])) {
            run.start += offset;
            runs.append(run);
        }
        offset += int(lines[i].size());
    }
    return runs;
}

int graphemeClusterCount(const QString& text) {
    if (text.isEmpty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a working iterator the count falls back to UTF-16 units, which can be higher than
    // the number of clusters.
    if (U_FAILURE(status) || !clusters) return int(text.size());
    // The iterator reads from this string, so it must outlive the loop below.
    const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    clusters->setText(unicode);
    int count = 0;
    // Each step ends one cluster, so the steps are the count: "e" with a combining accent is two
    // units but counts as 1.
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; end = clusters->next()) ++count;
    return count;
}

}  // namespace ostrel
