#pragma once

// Longer texts outside the transcript (announcements, descriptions, an agent's bio), read-only:
// Markdown when the text looks like it, plain text otherwise. A tapped link opens through
// openMarkdownLink; mentions and commands are plain text here.
#include <QWidget>

class QVBoxLayout;

namespace ostrel {

class ProviderContainer;

class MarkdownProseView : public QWidget {
    Q_OBJECT

public:
    MarkdownProseView(ProviderContainer& container, QString text, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    /// Whether the text is drawn as Markdown (else as plain text).
    bool rendersMarkdown() const;
    /// The widget drawing the text: a MarkdownView, or a MarkdownTextBlock for plain text.
    QWidget* content() const { return m_content; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void rebuild();

    ProviderContainer& m_container;
    QString m_text;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
};

}  // namespace ostrel
