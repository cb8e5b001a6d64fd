#pragma once

// The text of a message bubble: plain rich text (mentions and the app's emoji images) for ordinary
// messages, the Markdown renderer for texts written in Markdown, addresses and streamed agent
// replies, with a lock in front for end-to-end encrypted messages.
#include "app/core/models/message.h"
#include "app/core/widgets/markdown/markdown_style_sheet.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/framework/widgets/painted_text.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace ostrel {

class MarkdownTextBlock;
class ProviderContainer;

/// A text longer than one character with an emphasis, code, link, heading, list, quote or table
/// mark, or a slash followed by a lower-case letter.
bool bubbleLooksLikeMarkdown(const QString& text);

/// Markdown draws a peer's streaming reply, a text that looks like Markdown, and any text holding
/// a web address; an own message never counts as streaming.
bool bubbleUsesMarkdown(const Message& message, bool isMine, const QString& text);

/// Characters of a message's text that its bubble lays out. A longer text (a message may be a
/// megabyte) shows its start and a link to the whole text in a view that lays out only what it
/// shows: laying all of it out in the bubble would hold the UI for seconds.
inline constexpr qsizetype kBubbleTextShownLength = 6000;

/// `message` with its text and mentions cut to about kBubbleTextShownLength characters, at a line
/// break or a space near the end when there is one; none when the text is within the bound.
std::optional<Message> bubbleCutMessage(const Message& message);

/// The bubble's Markdown sheet; the encrypted one differs in its links, an own bubble's in its
/// table rules, drawn to stand out from the own fill. All are built once per theme and rebuilt
/// when the theme changes.
const MarkdownStyleSheet& bubbleMarkdownStyleSheet(bool encrypted, bool isMine);

/// Draws the app's emoji pictures for "emoji:" sources, at the line's height.
class BubbleEmojiImages final : public MarkdownInlineImages {
public:
    QImage imageFor(const QString& source, qreal lineHeight) const override;
    /// `text` with each glyph the app draws itself written as a Markdown image of "emoji:" + the
    /// glyph; code spans and fenced code stay as written.
    static QString withEmojiImages(const QString& text);
};

/// Its text is selectable with the mouse, one text block or table cell at a time; a selection started in one
/// body clears the one in any other body.
class BubbleTextBody : public QWidget, public PaintedText {
    Q_OBJECT
public:
    /// Told whether text of the body is selected, each time that flips.
    using SelectionHook = std::function<void(bool selected)>;

    /// `message` supplies the text, the mentions, the encryption and the chat.
    BubbleTextBody(ProviderContainer& container, const Message& message, bool isMine, QWidget* parent = nullptr);
    ~BubbleTextBody() override;

    bool rendersMarkdown() const { return m_markdown != nullptr; }
    MarkdownView* markdown() const { return m_markdown; }
    /// The plain text block; null when Markdown draws the text.
    MarkdownTextBlock* plain() const { return m_plain; }
    bool showsLock() const { return m_showsLock; }
    /// The link under a text cut to its start; null when the whole text shows.
    MarkdownTextBlock* wholeTextLink() const { return m_wholeTextLink; }
    /// Opens the whole text in a sheet of its own.
    void showWholeText();
    /// What a tapped link in the text does: nothing for a mention, a command goes into the
    /// chat's composer, anything else opens.
    void tapLink(const QString& href);

    void setSelectionHook(SelectionHook hook) { m_selectionHook = std::move(hook); }
    /// The selected text; empty when none.
    QString selectedText() const;
    void clearSelection();
    /// Copies the selection through the resilient clipboard; nothing when none.
    void copySelection();
    /// The text as a reader hears it: the drawn words without Markdown's marks.
    QString paintedText() const override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void makeSelectable();
    void addWholeTextLink(QVBoxLayout* column, const QColor& color);
    void onBlockSelection(MarkdownSelectableText* block);

    ProviderContainer& m_container;
    QString m_chatId;
    MarkdownView* m_markdown = nullptr;
    MarkdownTextBlock* m_plain = nullptr;
    MarkdownTextBlock* m_wholeTextLink = nullptr;
    /// The whole text, kept only when the bubble shows its start.
    QString m_wholeText;
    QWidget* m_content = nullptr;
    bool m_showsLock = false;
    /// The plain text's words; Markdown's come from its document.
    QString m_spokenText;
    /// Text blocks and tables.
    QList<MarkdownSelectableText*> m_blocks;
    /// The block holding the selection; null when none.
    QPointer<MarkdownSelectableText> m_selected;
    bool m_reportedSelection = false;
    SelectionHook m_selectionHook;
};

}  // namespace ostrel
