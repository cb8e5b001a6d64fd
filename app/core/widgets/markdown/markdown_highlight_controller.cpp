#include "app/core/widgets/markdown/markdown_highlight_controller.h"

#include "app/core/text/markdown_editing.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/markdown_style_sheet.h"

#include <QEvent>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextLayout>

namespace ostrel {

MarkdownHighlightController::MarkdownHighlightController(QTextEdit* editor)
    : QSyntaxHighlighter(editor->document()), m_editor(editor) {
    editor->installEventFilter(this);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &QSyntaxHighlighter::rehighlight);
}

bool MarkdownHighlightController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::InputMethod) {
        // The composition lives in the line's layout, not in the text, so the document reports
        // no change: look at the line again once the editor took the event.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_editor) rehighlightBlock(m_editor->textCursor().block());
            },
            Qt::QueuedConnection);
    }
    return QSyntaxHighlighter::eventFilter(watched, event);
}

void MarkdownHighlightController::highlightBlock(const QString& text) {
    const QTextBlock block = currentBlock();
    if (block.layout() && !block.layout()->preeditAreaText().isEmpty()) return;
    const AppPalette palette = ThemeContext::instance().palette();
    for (const MarkdownHighlightRun& run : highlightMarkdownLine(text)) {
        QTextCharFormat format;
        switch (run.role) {
        case MarkdownHighlightRole::plain: break;
        case MarkdownHighlightRole::mark: format.setForeground(palette.textTertiary); break;
        case MarkdownHighlightRole::headingText: format.setForeground(palette.textPrimary); break;
        case MarkdownHighlightRole::quoteText: format.setForeground(palette.textSecondary); break;
        case MarkdownHighlightRole::boldText: break;
        case MarkdownHighlightRole::codeText:
            format.setFontFamilies(markdownMonospaceFont(AppTextStyles::bodyMedium()).families());
            // The light grey ground under light text in the dark theme would drown the code, so
            // the dark theme takes its muted surface instead.
            format.setBackground(ThemeContext::instance().brightness() == Brightness::dark
                                     ? palette.surfaceMuted
                                     : KitColors::markdownEditorCodeFill());
            break;
        case MarkdownHighlightRole::linkText: format.setForeground(palette.accent); break;
        }
        if (run.bold) format.setFontWeight(QFont::Bold);
        if (run.italic) format.setFontItalic(true);
        setFormat(run.start, run.length, format);
    }
}

}  // namespace ostrel
