/*
 * Draws a highlighted code block line by line with its own text layouts, while the document of the
 * base class holds the same characters for selecting and copying. The constructor splits the
 * source into lines and cuts the highlighter's tokens into formats for each line. For a given
 * width, placementAt() finds where each line starts; heights, hit testing and painting all read
 * from that. Shaping is put off where possible: a cached advance often settles whether a line
 * fits, and const methods fill the caches of advances, layouts and placements.
 */
#include "app/features/chat/presentation/highlighted_code_text.h"

#include "app/core/theme/kit_colors.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

// A line this much narrower than the width surely fits on one row, whatever its bold runs add;
// closer lines are laid out to know.
constexpr qreal kCodeFitSlack = 12;
// Lines kept laid out for painting; a long block scrolled through lays out again what left.
constexpr int kCodeLayoutsKept = 400;
// Widths whose placement is kept: the natural width, the row's width and the one before.
constexpr int kCodePlacementsKept = 4;

// What a style leaves unset stays out of the format, so the layout's font and the painter's pen
// apply there.
QTextCharFormat codeFormatFor(const CodeHighlightStyle& style) {
    QTextCharFormat format;
    if (style.color.isValid()) format.setForeground(style.color);
    if (style.background.isValid()) format.setBackground(style.background);
    if (style.bold) format.setFontWeight(QFont::Bold);
    if (style.italic) format.setFontItalic(true);
    if (style.underline) format.setFontUnderline(true);
    return format;
}

// Accepts 0x20 to 0x7E. One "é" or control character sends the whole line to real measuring; an
// empty line passes.
bool codeLineIsPlainAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

}  // namespace

// Tabs become 8 spaces before anything else is derived, because the document, the line starts and
// the tokens must all count positions in the same text.
HighlightedCodeText::HighlightedCodeText(QString source, QString language, const CodeHighlightTheme& theme,
                                         const QFont& font, qreal lineHeight, QColor textColor, QWidget* parent)
    : MarkdownTextBlock(parent),
      m_source(source.replace(QLatin1Char('\t'), QString(8, QLatin1Char(' ')))),
      m_font(font),
      m_lineHeight(lineHeight) {
    const CodeHighlightStyle root = theme.value(QStringLiteral("root"));
    m_background = root.background.isValid() ? root.background : KitColors::codeFallbackBackground();
    m_base = textColor.isValid() ? textColor : (root.color.isValid() ? root.color : KitColors::codeFallbackText());
    setDefaultColor(m_base);
    for (auto it = theme.cbegin(); it != theme.cend(); ++it) m_formatsByClass.insert(it.key(), codeFormatFor(it.value()));

    // The document holds the plain text only: selections and copies are of characters, and the
    // colours live with the lines that draw them.
    QTextDocument* doc = document();
    doc->setDefaultFont(font);
    QTextCharFormat plain;
    plain.setFont(font, QTextCharFormat::FontPropertiesAll);
    QTextCursor(doc).insertText(m_source, plain);

    // "ab\n\ncd" gives lines (0, 2), (3, 0) and (4, 2) as start and length. Empty source still
    // gives one empty line, so m_lines is never empty.
    for (qsizetype start = 0;;) {
        const qsizetype end = m_source.indexOf(QLatin1Char('\n'), start);
        CodeLine line;
        line.start = int(start);
        line.length = int((end < 0 ? m_source.size() : end) - start);
        m_lines.append(line);
        if (end < 0) break;
        start = end + 1;
    }
    // Without a highlighting result there are no tokens, and the text is drawn in the base colour.
    m_tokens = highlightCode(m_source, language).value_or(QList<CodeToken>());
    // Not reset between tokens: it only moves forward, which relies on tokens coming in order of
    // their start.
    qsizetype lineIndex = 0;
    for (const CodeToken& token : std::as_const(m_tokens)) {
        const auto style = m_formatsByClass.constFind(token.className);
        if (style == m_formatsByClass.constEnd()) continue;
        // A token may run over line breaks (a block comment): each line draws its part.
        for (int from = token.start, to = token.start + token.length; from < to;) {
            while (lineIndex + 1 < m_lines.size() && m_lines[lineIndex + 1].start <= from) ++lineIndex;
            CodeLine& line = m_lines[lineIndex];
            const int lineEnd = line.start + line.length;
            const int partEnd = std::min(to, lineEnd);
            if (partEnd > from) line.formats.append({from - line.start, partEnd - from, *style});
            // Steps over the line break as well, so an empty line cannot stall the loop. A token
            // over all of "ab\n\ncd" goes from 0 to 3, 4 and 7, leaving formats on the first and
            // third lines.
            from = std::max(partEnd, lineEnd + 1);
        }
    }
}

HighlightedCodeText::~HighlightedCodeText() = default;

QString HighlightedCodeText::classAt(int position) const {
    // Finds the first token that starts after the position, so only the one before it can cover
    // it. A token at 4 of length 3 covers 4 to 6; position 7 gets an empty name.
    const auto after = std::upper_bound(m_tokens.cbegin(), m_tokens.cend(), position,
                                        [](int at, const CodeToken& token) { return at < token.start; });
    if (after == m_tokens.cbegin()) return {};
    const CodeToken& token = *std::prev(after);
    return position < token.start + token.length ? token.className : QString();
}

QColor HighlightedCodeText::colorAt(int position) const {
    const auto style = m_formatsByClass.constFind(classAt(position));
    // A style may set only bold or a background. Its foreground then has no brush, and the text is
    // painted in the base colour.
    if (style == m_formatsByClass.constEnd() || style->foreground().style() == Qt::NoBrush) return m_base;
    return style->foreground().color();
}

qreal HighlightedCodeText::advanceOf(int index) const {
    const CodeLine& line = m_lines[index];
    // Negative means not measured yet.
    if (line.advance >= 0) return line.advance;
    const QStringView text = QStringView(m_source).mid(line.start, line.length);
    // A monospaced face draws printable ASCII at one advance a character, so most code is
    // measured without shaping it. Whether the face is one is asked once, not once a line.
    if (m_fixedAdvance < 0)
        m_fixedAdvance = QFontInfo(m_font).fixedPitch() ? QFontMetricsF(m_font).horizontalAdvance(QLatin1Char('0')) : 0;
    // An exact advance is the character count times the fixed one, so 40 characters at 8 make 320.
    // A proportional face leaves m_fixedAdvance at 0 and is never exact.
    line.exact = m_fixedAdvance > 0 && codeLineIsPlainAscii(text);
    if (line.exact) line.advance = m_fixedAdvance * text.size();
    else line.advance = QFontMetricsF(m_font).horizontalAdvance(text.toString());
    return line.advance;
}

qreal HighlightedCodeText::naturalWidth() const {
    if (m_natural < 0) {
        m_natural = 0;
        for (int i = 0; i < m_lines.size(); ++i) m_natural = std::max(m_natural, advanceOf(i));
    }
    return m_natural;
}

std::unique_ptr<QTextLayout> HighlightedCodeText::makeLayout(int index, int width) const {
    const CodeLine& line = m_lines[index];
    auto layout = std::make_unique<QTextLayout>(m_source.mid(line.start, line.length), m_font);
    QTextOption option;
    // A word wider than the row is broken inside rather than running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setFormats(line.formats);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        // Each row is the line height tall, the glyphs centred in it.
        row.setPosition(QPointF(0, y + (m_lineHeight - row.height()) / 2));
        // Moves on by the fixed line height and not by row.height(), to match placementAt(), which
        // multiplies rows by the same value.
        y += m_lineHeight;
    }
    layout->endLayout();
    ++m_linesLaidOut;
    return layout;
}

QTextLayout& HighlightedCodeText::layoutOf(int index, int width) const {
    // The layouts belong to one width and are dropped together, even if the wanted line is among
    // them. A returned reference therefore holds only until the next call.
    if (width != m_layoutsWidth || m_layouts.size() > kCodeLayoutsKept) {
        m_layouts.clear();
        m_layoutsWidth = width;
    }
    std::shared_ptr<QTextLayout>& layout = m_layouts[index];
    if (!layout) layout = makeLayout(index, width);
    return *layout;
}

// The latest width is kept in front and the oldest drops off the end. The reference points into
// that list, so use it before asking for another width.
const HighlightedCodeText::Placement& HighlightedCodeText::placementAt(int width) const {
    for (qsizetype i = 0; i < m_placements.size(); ++i) {
        if (m_placements[i].width != width) continue;
        if (i > 0) m_placements.move(i, 0);
        return m_placements.first();
    }
    Placement placement;
    placement.width = width;
    placement.tops.reserve(m_lines.size() + 1);
    qreal y = 0;
    for (int i = 0; i < m_lines.size(); ++i) {
        placement.tops.append(y);
        int rows = 1;
        // Has to run before `exact` is read below, since it sets that flag.
        const qreal advance = advanceOf(i);
        if (advance + (m_lines[i].exact ? 0 : kCodeFitSlack) > width) {
            // Only the width already cached goes through layoutOf(). Measuring for another width
            // there would throw away the layouts kept for painting.
            if (width == m_layoutsWidth) rows = layoutOf(i, width).lineCount();
            else rows = makeLayout(i, width)->lineCount();
        }
        y += std::max(1, rows) * m_lineHeight;
    }
    // The extra last entry is the total height. Lines of 1, 3 and 1 rows at height 20 give 0, 20,
    // 80, 100.
    placement.tops.append(y);
    m_placements.prepend(std::move(placement));
    while (m_placements.size() > kCodePlacementsKept) m_placements.removeLast();
    return m_placements.first();
}

int HighlightedCodeText::lineAtY(const Placement& placement, qreal y) const {
    // tops has one entry more than there are lines.
    const auto after = std::upper_bound(placement.tops.cbegin(), placement.tops.cend() - 1, y);
    return std::max(0, int(after - placement.tops.cbegin()) - 1);
}

int HighlightedCodeText::heightForWidth(int width) const {
    const QMargins pad = padding();
    const int textWidth = std::max(1, width - pad.left() - pad.right());
    return int(std::ceil(placementAt(textWidth).tops.last())) + pad.top() + pad.bottom();
}

QSize HighlightedCodeText::sizeHint() const {
    const QMargins pad = padding();
    // Rounded up, so an exact line of 320.4 gets 321 and stays on one row.
    const int width = int(std::ceil(naturalWidth())) + pad.left() + pad.right();
    return {width, heightForWidth(width)};
}

QString HighlightedCodeText::hrefAt(const QPointF&) const { return {}; }

int HighlightedCodeText::documentPositionAt(const QPointF& position) const {
    const QMargins pad = padding();
    const int width = std::max(1, this->width() - pad.left() - pad.right());
    const Placement& placement = placementAt(width);
    const QPointF at = position - QPointF(pad.left(), pad.top());
    // Below the last line means the end of the text.
    if (at.y() >= placement.tops.last()) return int(m_source.size());
    const int index = lineAtY(placement, at.y());
    const QTextLayout& layout = layoutOf(index, width);
    const qreal y = at.y() - placement.tops[index];
    // Clamped because a point above the text gives a negative y, which belongs to row 0.
    int row = std::clamp(int(y / m_lineHeight), 0, std::max(0, layout.lineCount() - 1));
    if (layout.lineCount() == 0) return m_lines[index].start;
    return m_lines[index].start + layout.lineAt(row).xToCursor(at.x());
}

void HighlightedCodeText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), m_background);
    const QMargins pad = padding();
    const int width = std::max(1, this->width() - pad.left() - pad.right());
    const Placement& placement = placementAt(width);
    painter.translate(pad.left(), pad.top());
    painter.setPen(m_base);
    // The exposed area in text coordinates, so only the lines it touches are laid out and drawn.
    const QRectF shown = QRectF(event->rect()).translated(-pad.left(), -pad.top());
    const int first = lineAtY(placement, shown.top());
    const int last = lineAtY(placement, shown.bottom());
    const std::optional<std::pair<int, int>> selected = selection();
    QTextCharFormat highlight;
    highlight.setBackground(palette().color(QPalette::Highlight));
    highlight.setForeground(palette().color(QPalette::HighlightedText));
    for (int i = first; i <= last && i < m_lines.size(); ++i) {
        const CodeLine& line = m_lines[i];
        QList<QTextLayout::FormatRange> selections;
        if (selected) {
            // The selection counts from the start of the source, the layout from the start of its
            // line. Selecting 1 to 5 in "ab\n\ncd" marks "b" and "c"; the empty line between gets
            // no range.
            const int from = std::max(selected->first, line.start);
            const int to = std::min(selected->second, line.start + line.length);
            if (to > from) selections.append({from - line.start, to - from, highlight});
        }
        layoutOf(i, width).draw(&painter, QPointF(0, placement.tops[i]), selections);
    }
}

}  // namespace ostrel
