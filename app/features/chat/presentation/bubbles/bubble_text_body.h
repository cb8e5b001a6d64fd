#pragma once

// The text of a message bubble: plain rich text (mentions and the app's emoji images) for ordinary
// messages, the Markdown renderer for texts written in Markdown, addresses and streamed agent
// replies, with a lock in front for end-to-end encrypted messages.
#include "app/core/models/message.h"
#include "app/core/widgets/markdown/markdown_style_sheet.h"
#include "app/core/widgets/markdown/markdown_view.h"

#include <QString>
#include <QWidget>

namespace ostrel {

class MarkdownTextBlock;
class ProviderContainer;

/// A text longer than one character with an emphasis, code, link, heading, list, quote or table
/// mark, or a slash followed by a lower-case letter.
bool bubbleLooksLikeMarkdown(const QString& text);

/// Markdown draws a peer's streaming reply, a text that looks like Markdown, and any text holding
/// a web address; an own message never counts as streaming.
bool bubbleUsesMarkdown(const Message& message, bool isMine, const QString& text);

/// The bubble's Markdown sheet; the encrypted one differs only in its links. Both are built once
/// per theme and rebuilt when the theme changes.
const MarkdownStyleSheet& bubbleMarkdownStyleSheet(bool encrypted);

/// Draws the app's emoji pictures for "emoji:" sources, at the line's height.
class BubbleEmojiImages final : public MarkdownInlineImages {
public:
    QImage imageFor(const QString& source, qreal lineHeight) const override;
    /// `text` with each glyph the app draws itself written as a Markdown image of "emoji:" + the
    /// glyph; code spans and fenced code stay as written.
    static QString withEmojiImages(const QString& text);
};

class BubbleTextBody : public QWidget {
    Q_OBJECT
public:
    /// `message` supplies the text, the mentions, the encryption and the chat.
    BubbleTextBody(ProviderContainer& container, const Message& message, bool isMine, QWidget* parent = nullptr);

    bool rendersMarkdown() const { return m_markdown != nullptr; }
    MarkdownView* markdown() const { return m_markdown; }
    /// The plain text block; null when Markdown draws the text.
    MarkdownTextBlock* plain() const { return m_plain; }
    bool showsLock() const { return m_showsLock; }
    /// What a tapped link in the text does: nothing for a mention, a command goes into the
    /// chat's composer, anything else opens.
    void tapLink(const QString& href);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    ProviderContainer& m_container;
    QString m_chatId;
    MarkdownView* m_markdown = nullptr;
    MarkdownTextBlock* m_plain = nullptr;
    QWidget* m_content = nullptr;
    bool m_showsLock = false;
};

}  // namespace ostrel
