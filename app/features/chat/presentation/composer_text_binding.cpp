/*
 * Ties a plain text field to the controller that holds its value and colours the mentions in it.
 * The binding is a direct child of its field, which is how it is found again and why it goes when
 * the field does. EditableTextValue connects the field with the controller, and the highlighter
 * draws the controller's spans on the field's document. While an input method composes, the value
 * and the document count positions differently, so both highlightBlock and caretRectInWindow
 * translate between them.
 */
#include "app/features/chat/presentation/composer_text_binding.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/editable_text_value.h"
#include "app/features/chat/logic/composer_write_guard.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace ostrel {

namespace {

/// Draws the controller's mention spans over the field's document. The document holds the
/// committed text only; while an input method composes, the value also holds the preedit, so
/// positions after it are moved back by its length (Qt underlines the preedit itself).
class MentionSpanHighlighter final : public QSyntaxHighlighter {
public:
    MentionSpanHighlighter(QTextDocument* document, MentionTextEditingController& controller)
        : QSyntaxHighlighter(document), m_controller(&controller) {
        connect(&controller, &MentionTextEditingController::changed, this, [this] {
            const QList<ComposerTextSpan> spans = m_controller ? m_controller->textSpans() : QList<ComposerTextSpan>();
            // Rehighlighting runs over the whole document, so it is skipped while the spans are
            // equal. The new spans must be stored before it starts, because highlightBlock reads
            // m_lastSpans.
            if (spans == m_lastSpans) return;
            m_lastSpans = spans;
            rehighlight();
        });
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, &QSyntaxHighlighter::rehighlight);
    }

protected:
    // With composition from 3 to 6, a mention at 8 to 12 in the value lies at 5 to 9 in the
    // document. In a long enough block that starts at 4, that formats 4 characters from offset 1.
    void highlightBlock(const QString& text) override {
        if (!m_controller) return;
        const ComposerTextValue& value = m_controller->value();
        const int preedit = value.isComposing() ? value.composingEnd - value.composingStart : 0;
        const auto toDocument = [&value, preedit](int position) {
            return preedit > 0 && position >= value.composingEnd ? position - preedit : position;
        };
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        QTextCharFormat mention;
        mention.setForeground(ThemeContext::instance().palette().accent);
        mention.setFontWeight(MentionTextEditingController::mentionFontWeight);
        for (const ComposerTextSpan& span : m_lastSpans) {
            if (!span.mention) continue;
            // Spans count from the start of the document and setFormat from the start of the
            // block. Clipping to the block lets a span in another block come out empty and be
            // skipped.
            const int start = std::max(toDocument(span.start), blockStart);
            const int end = std::min(toDocument(span.end), blockEnd);
            if (end > start) setFormat(start - blockStart, end - start, mention);
        }
    }

private:
    QPointer<MentionTextEditingController> m_controller;
    QList<ComposerTextSpan> m_lastSpans;
};

}  // namespace

// A negative endpoint stands for the end of the text, and the selection may run backwards. In
// "abcd" with base 3 and extent 1, a glyph of two units replaces "bc" and leaves the caret at 1 +
// 2 = 3.
ComposerTextValue withGlyphInserted(const ComposerTextValue& value, const QString& glyph) {
    const int length = int(value.text.size());
    const auto endpoint = [length](int position) { return position < 0 ? length : std::min(position, length); };
    const int start = std::min(endpoint(value.selectionBase), endpoint(value.selectionExtent));
    const int end = std::max(endpoint(value.selectionBase), endpoint(value.selectionExtent));
    QString text = value.text;
    text.replace(start, end - start, glyph);
    return ComposerTextValue::collapsed(std::move(text), start + int(glyph.size()));
}

// This sets the whole value and so ends any composition it held; go through writeAfterComposing
// when an input method may be active.
void insertGlyphAtCursor(MentionTextEditingController& controller, const QString& glyph) {
    controller.setValue(withGlyphInserted(controller.value(), glyph));
}

// The scheduler is kept as a plain reference and must outlive the binding, while the controller is
// held weakly and may go first. The document owns the highlighter, so no pointer to it is kept.
ComposerTextBinding::ComposerTextBinding(QPlainTextEdit* field, MentionTextEditingController& controller, Scheduler& scheduler)
    : QObject(field), m_field(field), m_controller(&controller), m_scheduler(scheduler), m_value(EditableTextValue::of(field)) {
    setObjectName(QStringLiteral("composerTextBinding"));
    m_value->bind(controller);
    new MentionSpanHighlighter(field->document(), controller);
}

ComposerTextBinding* ComposerTextBinding::bind(QPlainTextEdit* field, MentionTextEditingController& controller,
                                               Scheduler& scheduler) {
    if (ComposerTextBinding* existing = of(field)) return existing;
    return new ComposerTextBinding(field, controller, scheduler);
}

ComposerTextBinding* ComposerTextBinding::of(QPlainTextEdit* field) {
    return field ? field->findChild<ComposerTextBinding*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool ComposerTextBinding::isComposing() const { return m_value->isComposing(); }

void ComposerTextBinding::writeAfterComposing(std::function<void()> write) {
    if (!m_controller) return;
    // The qualifier is needed: without it the name would resolve to this method instead of the
    // free function. When the controller is already gone, the write is dropped.
    ostrel::writeAfterComposing(*m_controller, m_scheduler, std::move(write));
}

std::optional<QRect> ComposerTextBinding::caretRectInWindow(int position) const {
    if (!m_field->isVisible() || m_field->width() <= 0 || !m_controller) return std::nullopt;
    const ComposerTextValue value = m_controller->value();
    int inDocument = position;
    // With composition from 3 to 6, position 8 becomes 5. Position 4, inside the preedit, has no
    // place in the document and falls back to 3, where the preedit starts.
    if (value.isComposing() && position >= value.composingEnd) inDocument -= value.composingEnd - value.composingStart;
    else if (value.isComposing() && position > value.composingStart) inDocument = value.composingStart;
    QTextCursor cursor(m_field->document());
    // characterCount includes the closing paragraph separator, so the last valid position is one
    // less; an empty document gives 0.
    cursor.setPosition(std::clamp(inDocument, 0, m_field->document()->characterCount() - 1));
    const QRect inViewport = m_field->cursorRect(cursor);
    const QWidget* window = m_field->window();
    return QRect(m_field->viewport()->mapTo(window, inViewport.topLeft()), inViewport.size());
}

}  // namespace ostrel
