/*
 * Shows a string as a plain text block or as a rendered markdown tree, whichever looksLikeMarkdown
 * picks. The constructor builds that single child, and a theme change replaces it from the kept
 * text, because fonts and colours are fixed into the child when it is built.
 */
#include "app/core/widgets/markdown/markdown_prose_view.h"

#include "app/core/text/markdown_text.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/framework/async/fire_and_forget.h"

#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ostrel {

MarkdownProseView::MarkdownProseView(ProviderContainer& container, QString text, QWidget* parent)
    : QWidget(parent), m_container(container), m_text(std::move(text)), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on how the text wraps, so a parent layout has to ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &MarkdownProseView::rebuild);
    rebuild();
}

// Read from the type of the current child, so the answer follows the last rebuild.
bool MarkdownProseView::rendersMarkdown() const { return qobject_cast<MarkdownView*>(m_content) != nullptr; }

int MarkdownProseView::heightForWidth(int width) const { return m_layout->totalHeightForWidth(width); }

void MarkdownProseView::rebuild() {
    if (m_content) {
        m_layout->removeWidget(m_content);
        // deleteLater leaves the old child alive until the event loop runs, so it is hidden at
        // once to keep it from showing beside its replacement.
        m_content->hide();
        m_content->deleteLater();
    }
    const MarkdownStyleSheet sheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    if (!looksLikeMarkdown(m_text)) {
        auto* plain = new MarkdownTextBlock;
        const QFont font = ThemeContext::instance().font(sheet.base);
        plain->document()->setDefaultFont(font);
        plain->setDefaultColor(sheet.text);
        QTextCursor cursor(plain->document());
        cursor.setBlockFormat(markdownLineFormat(markdownLineHeight(sheet.base)));
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        format.setForeground(sheet.text);
        // Line separators keep "a\nb" as two lines of one block, the block whose line format was
        // set above.
        cursor.insertText(QString(m_text).replace(QLatin1Char('\n'), QChar::LineSeparator), format);
        m_content = plain;
    } else {
        MarkdownViewOptions options;
        options.styleSheet = sheet;
        options.onLinkTap = [this, self = QPointer<MarkdownProseView>(this)](const QString& href) {
            if (!self) return;
            fireAndForget(openMarkdownLink(m_container, self.data(), href), QStringLiteral("prose link"));
        };
        m_content = new MarkdownView(parseMarkdown(normalizeStrandedEmphasis(m_text)), std::move(options));
    }
    m_layout->addWidget(m_content);
    updateGeometry();
}

}  // namespace ostrel
