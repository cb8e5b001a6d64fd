#include "app/features/chat/presentation/highlighted_code_text.h"

#include "app/core/text/code_highlighter.h"
#include "app/core/theme/kit_colors.h"

#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

namespace ostrel {
namespace {

QTextCharFormat codeFormatFor(const CodeHighlightStyle& style, const QTextCharFormat& base) {
    QTextCharFormat format = base;
    if (style.color.isValid()) format.setForeground(style.color);
    if (style.background.isValid()) format.setBackground(style.background);
    if (style.bold) format.setFontWeight(QFont::Bold);
    if (style.italic) format.setFontItalic(true);
    if (style.underline) format.setFontUnderline(true);
    return format;
}

}  // namespace

HighlightedCodeText::HighlightedCodeText(QString source, QString language, const CodeHighlightTheme& theme,
                                         const QFont& font, qreal lineHeight, QColor textColor, QWidget* parent)
    : MarkdownTextBlock(parent), m_source(source.replace(QLatin1Char('\t'), QString(8, QLatin1Char(' ')))) {
    const CodeHighlightStyle root = theme.value(QStringLiteral("root"));
    m_background = root.background.isValid() ? root.background : KitColors::codeFallbackBackground();
    const QColor base = textColor.isValid() ? textColor : (root.color.isValid() ? root.color : KitColors::codeFallbackText());
    setDefaultColor(base);
    QTextDocument* doc = document();
    doc->setDefaultFont(font);
    QTextCursor cursor(doc);
    cursor.setBlockFormat(markdownLineFormat(lineHeight));
    QTextCharFormat plain;
    plain.setFont(font, QTextCharFormat::FontPropertiesAll);
    plain.setForeground(base);

    m_classes.fill(QString(), m_source.size());
    const std::optional<QList<CodeToken>> tokens = highlightCode(m_source, language);
    // Lines stay in one text block so the code wraps and lays out as one paragraph per line break.
    const auto insert = [&](const QString& text, const QTextCharFormat& format) {
        cursor.insertText(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), format);
    };
    int position = 0;
    for (const CodeToken& token : tokens.value_or(QList<CodeToken>())) {
        if (token.start > position) insert(m_source.mid(position, token.start - position), plain);
        const auto style = theme.constFind(token.className);
        insert(m_source.mid(token.start, token.length), style == theme.constEnd() ? plain : codeFormatFor(*style, plain));
        for (int k = token.start; k < token.start + token.length; ++k) m_classes[k] = token.className;
        position = token.start + token.length;
    }
    if (position < m_source.size()) insert(m_source.mid(position), plain);
}

QString HighlightedCodeText::classAt(int position) const { return m_classes.value(position); }

void HighlightedCodeText::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_background);
    }
    MarkdownTextBlock::paintEvent(event);
}

}  // namespace ostrel
