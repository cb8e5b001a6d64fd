#pragma once

// Markdown syntax shown in the editor while typing: marks in the tertiary colour, headings bold,
// quotes italic, inline code on a grey ground, link texts in the accent. While an input method
// composes, the line stays plain so the composing underline reads clearly.
#include <QPointer>
#include <QSyntaxHighlighter>

class QTextEdit;

namespace ostrel {

class MarkdownHighlightController final : public QSyntaxHighlighter {
    Q_OBJECT

public:
    /// Highlights `editor`'s document and follows its input method's composition.
    explicit MarkdownHighlightController(QTextEdit* editor);

protected:
    void highlightBlock(const QString& text) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QTextEdit> m_editor;
};

}  // namespace ostrel
