/*
 * Draws search hits: cuts a snippet into plain and highlighted runs, wraps those runs into a
 * limited number of lines, and sets them in a row beside an icon, a title and a time. A hit enters
 * through setData, which stores it and ends in applyTheme; that builds the runs from the stored
 * snippet and query in the current colours and gives them to the snippet widget. Measuring and
 * painting both go through layoutLines, so the height asked of the layout matches the lines drawn.
 * A theme change runs applyTheme again from the stored hit.
 */
#include "app/features/chat/presentation/chat_search_rows.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/logic/chat_list_rows.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QTextCharFormat searchSpanFormat(const AppTextStyle& style) {
    QTextCharFormat format;
    format.setFont(ThemeContext::instance().font(style));
    // A style without a valid colour sets no foreground, so the run takes the painter's pen, which
    // paintEvent sets to the widget's WindowText.
    if (style.color.isValid()) format.setForeground(style.color);
    return format;
}

/// Line breaks become spaces one for one, so the spans' positions stay valid.
QString searchSingleParagraph(QString text) {
    // `text` is a copy, so the caller's string stays as it is. Each character is replaced by
    // exactly one: "a\r\nb" becomes "a", two spaces and "b", still four characters long.
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    }
    return text;
}

/// The 36 × 36 rounded box with the hit's kind as an icon.
class SearchHitIconBox final : public QWidget {
public:
    // The fill is kept as a pointer to a palette member, not as a colour, so each paint reads it
    // from the palette of the current theme.
    SearchHitIconBox(int icon, QColor AppPalette::*background, QWidget* parent)
        : QWidget(parent), m_icon(icon), m_background(background) {
        setFixedSize(36, 36);
        repaintOnThemeChange(this);
    }

    void show(int icon, QColor AppPalette::*background) {
        m_icon = icon;
        m_background = background;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette colours = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(box, colours.*m_background);
        AppIcons::paint(painter, QRectF(10, 10, 16, 16), m_icon, colours.textSecondary);
    }

private:
    int m_icon;
    QColor AppPalette::*m_background;
};

void styleSearchLabel(QLabel* label, const AppTextStyle& style, const QColor& colour) {
    label->setFont(ThemeContext::instance().font(style));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

}  // namespace

QList<TextSpan> highlightSpans(const QString& text, const QString& query, const AppTextStyle& base,
                               const AppTextStyle& highlight) {
    const QString q = query.trimmed();
    if (q.isEmpty()) return {{text, base}};
    // Searched without case in the text itself rather than in a lower-cased copy: lower-casing may
    // change the length of a text (İ becomes i and a combining dot), which would shift every
    // run after it.
    QList<TextSpan> spans;
    // `position` is the first character not yet in a run. "Foo bar foo" with the query " foo " is
    // searched for "foo": the hit at 0 moves it to 3, the hit at 8 first adds " bar " in base, and
    // 11 ends the loop. An empty text with a query gives no runs at all.
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype found = text.indexOf(q, position, Qt::CaseInsensitive);
        if (found < 0) {
            spans.append({text.mid(position), base});
            break;
        }
        if (found > position) spans.append({text.mid(position, found - position), base});
        spans.append({text.mid(found, q.size()), highlight});
        position = found + q.size();
    }
    return spans;
}

// ---- SpannedText ---------------------------------------------------------------------------

SpannedText::SpannedText(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    repaintOnThemeChange(this);
}

void SpannedText::setSpans(QList<TextSpan> spans) {
    // Styles take part in the comparison, so the same words in new theme colours still get
    // through, while an unchanged list costs no new layout.
    if (spans == m_spans) return;
    m_spans = std::move(spans);
    QString all;
    for (const TextSpan& span : m_spans) all += span.text;
    // The text is painted by hand, so the accessible name is what lets assistive tools read it.
    setAccessibleName(all);
    updateGeometry();
    update();
}

qreal SpannedText::lineHeight() const {
    // All lines share one height, taken from the first span's style: the larger of the style's
    // line height and the font's own height. Without spans bodySmall gives the height.
    const AppTextStyle base = m_spans.isEmpty() ? AppTextStyles::bodySmall() : m_spans.front().style;
    return std::max(base.lineHeight(ThemeContext::instance().textScaler()),
                    QFontMetricsF(ThemeContext::instance().font(base)).height());
}

// Breaks the runs into lines for `width` and returns for each line its text and the pieces of the
// runs that fall into it. The height, the shown text and the painting all use it, and it is
// computed afresh each time, so a resize has nothing to invalidate.
QList<SpannedText::Line> SpannedText::layoutLines(int width) const {
    QString text;
    QList<std::pair<int, int>> spanRanges;
    for (const TextSpan& span : m_spans) {
        spanRanges.append({int(text.size()), int(text.size() + span.text.size())});
        text += searchSingleParagraph(span.text);
    }
    // Covers both no spans and spans of empty text; the code below, like paintEvent, relies on a
    // first span whenever there is a line.
    if (text.isEmpty()) return {};

    // Where each line starts and how long it is, one line more than shown when the text goes on.
    QTextLayout layout(text, ThemeContext::instance().font(m_spans.front().style));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (int i = 0; i < m_spans.size(); ++i)
        formats.append({spanRanges[i].first, spanRanges[i].second - spanRanges[i].first, searchSpanFormat(m_spans[i].style)});
    layout.setFormats(formats);
    QList<std::pair<int, int>> breaks;
    layout.beginLayout();
    // Stops after m_maxLines + 1 lines: the extra one only tells that the text goes on, so a long
    // text isn't laid out to its end.
    while (breaks.size() <= m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        breaks.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    // Clips every span to the line and shifts it to the line's start. With spans 0–5 and 5–8 and a
    // line starting at 4 with 6 characters, the first gives 0–1 and the second 1–4; spans wholly
    // outside are dropped.
    const auto lineOf = [&](int start, const QString& shown, int sourceLength) {
        Line line;
        line.text = shown;
        for (int i = 0; i < m_spans.size(); ++i) {
            const int from = std::max(spanRanges[i].first, start) - start;
            const int to = std::min(spanRanges[i].second, start + sourceLength) - start;
            if (to <= from) continue;
            line.ranges.append({from, to});
            line.styles.append(m_spans[i].style);
        }
        return line;
    };

    QList<Line> lines;
    const bool cut = breaks.size() > m_maxLines;
    // With a limit of 2 and 3 breaks found, one line is taken as it is and the second goes through
    // the elision below. The limit is at least 1, so the count never falls below 0.
    const int full = cut ? m_maxLines - 1 : int(breaks.size());
    for (int i = 0; i < full; ++i) {
        const auto [start, length] = breaks[i];
        lines.append(lineOf(start, text.mid(start, length), length));
    }
    if (cut) {
        // The last line takes the rest of the text, cut to the width in the widest of its fonts.
        const int start = breaks[m_maxLines - 1].first;
        const QString rest = text.mid(start);
        // The elided text is measured in one font only, so the heaviest of the weights is used;
        // measured in the lighter base font, a highlighted run could push the ellipsis out of the
        // widget.
        QFont widest = ThemeContext::instance().font(m_spans.front().style);
        for (const TextSpan& span : m_spans)
            if (span.style.weight > widest.weight()) widest = ThemeContext::instance().font(span.style);
        const QString elided = QFontMetricsF(widest).elidedText(rest, Qt::ElideRight, std::max(1, width));
        Line last = lineOf(start, elided, int(elided.size()));
        // The ellipsis continues the style of the text it follows.
        if (!last.ranges.isEmpty() && elided.endsWith(QChar(0x2026))) last.ranges.back().second = int(elided.size());
        lines.append(last);
    }
    return lines;
}

QStringList SpannedText::shownLines() const {
    QStringList shown;
    for (const Line& line : layoutLines(width())) shown.append(line.text);
    return shown;
}

int SpannedText::heightForWidth(int width) const {
    // Rounded up so that a fraction doesn't cut the last line: two lines of 17.3 make 34.6 and ask
    // for 35. No text asks for 0.
    return int(std::ceil(layoutLines(width).size() * lineHeight()));
}

QSize SpannedText::sizeHint() const {
    qreal natural = 0;
    for (const TextSpan& span : m_spans)
        natural += QFontMetricsF(ThemeContext::instance().font(span.style)).horizontalAdvance(searchSingleParagraph(span.text));
    const int width = int(std::ceil(natural));
    return {width, heightForWidth(std::max(1, width))};
}

QSize SpannedText::minimumSizeHint() const { return {0, m_spans.isEmpty() ? 0 : int(std::ceil(lineHeight()))}; }

void SpannedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal height = lineHeight();
    // Each line is laid out again on its own with wrapping off, so the breaks found by layoutLines
    // stay as they are here.
    const QList<Line> lines = layoutLines(width());
    for (int i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        QTextLayout layout(line.text, ThemeContext::instance().font(m_spans.front().style));
        QList<QTextLayout::FormatRange> formats;
        for (int r = 0; r < line.ranges.size(); ++r)
            formats.append({line.ranges[r].first, line.ranges[r].second - line.ranges[r].first, searchSpanFormat(line.styles[r])});
        layout.setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine shown = layout.createLine();
        if (shown.isValid()) shown.setLineWidth(width());
        layout.endLayout();
        if (!shown.isValid()) continue;
        const qreal top = i * height + (height - shown.height()) / 2;
        painter.setPen(palette().color(QPalette::WindowText));
        layout.draw(&painter, QPointF(0, top));
    }
}

// ---- Section header ------------------------------------------------------------------------

ChatSearchSectionHeader::ChatSearchSectionHeader(const QString& title, QColor AppPalette::*colour, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(title, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 4);
    layout->addWidget(m_label);
    followTheme(this, [this, colour] {
        styleSearchLabel(m_label, AppTextStyles::bodySmall().copyWith({.weight = 600}),
                         ThemeContext::instance().palette().*colour);
    });
}

QString ChatSearchSectionHeader::title() const { return m_label->text(); }

// ---- Hit row -------------------------------------------------------------------------------

ChatSearchMessageRow::ChatSearchMessageRow(ProviderContainer& container, ChatSearchRowData data,
                                           std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_clock(*container.read(clockProvider)) {
    setAutoFillBackground(true);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);
    m_icon = new SearchHitIconBox(kTextIcon, data.iconBackground, content);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addSpacing(12);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(0);
    m_title = new ElidedLabel(QString(), content);
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleLine->addWidget(m_title, 1);
    titleLine->addSpacing(8);
    m_time = new QLabel(content);
    titleLine->addWidget(m_time);
    column->addLayout(titleLine);
    column->addSpacing(2);
    m_snippet = new SpannedText(2, content);
    column->addWidget(m_snippet);
    row->addLayout(column, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_ink = new DesktopRowInk(**container.read(schedulerProvider), {.onTap = std::move(onTap)}, content, this);
    outer->addWidget(m_ink);
    followTheme(this, [this] { applyTheme(); });
    setData(std::move(data));
}

void ChatSearchMessageRow::setData(ChatSearchRowData data) {
    m_data = std::move(data);
    static_cast<SearchHitIconBox*>(m_icon)->show(m_data.isFile ? kFileIcon : kTextIcon, m_data.iconBackground);
    m_title->setText(m_data.title);
    m_time->setText(chatListTimeText(m_data.timeMs, m_clock->nowMs(), activeAppLocalizations()));
    m_time->setVisible(!m_time->text().isEmpty());
    // applyTheme also builds the snippet's runs, so without this call a recycled row would go on
    // showing the previous hit's snippet.
    applyTheme();
}

void ChatSearchMessageRow::setTitle(const QString& title) {
    m_data.title = title;
    m_title->setText(title);
}

QString ChatSearchMessageRow::timeText() const { return m_time->text(); }

void ChatSearchMessageRow::applyTheme() {
    const AppPalette colours = ThemeContext::instance().palette();
    // The row fills its own background from the Window role, so the surface colour has to go into
    // the palette.
    QPalette background = palette();
    background.setColor(QPalette::Window, colours.surface);
    setPalette(background);
    m_title->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500})));
    m_title->setColor(colours.textPrimary);
    styleSearchLabel(m_time, AppTextStyles::labelSmall(), colours.textTertiary);
    // Colours are part of the runs, so they are cut again on every theme change; setSpans drops
    // the call when nothing differs.
    const AppTextStyle base = AppTextStyles::bodySmall().copyWith({.color = colours.textSecondary});
    m_snippet->setSpans(highlightSpans(m_data.snippet, m_data.query, base,
                                       base.copyWith({.weight = 600, .color = colours.accent})));
}

}  // namespace ostrel
