#pragma once

// The centred rows of the transcript that are not bubbles: system lines as pills, the encrypted
// notice, the user's own recall notice with "Edit again", and the shell of a history-synced
// message whose media this device has not fetched.
#include "app/core/models/message.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ostrel {

class InkSurface;
class ProviderContainer;

/// The status glyph a system text starts with, as an icon, and the text after it.
struct LeadingStatusGlyph {
    std::optional<int> icon;
    QString text;
    friend bool operator==(const LeadingStatusGlyph&, const LeadingStatusGlyph&) = default;
};
/// Drops a leading status glyph, one variation selector after it and the white space that
/// follows; a text without one comes back unchanged.
LeadingStatusGlyph splitLeadingStatusGlyph(const QString& text);

/// A pill's words in one language: the text and, when the pill has an action, its label.
struct SystemLineTexts {
    QString text;
    QString actionLabel;
};

struct SystemLinePillOptions {
    QString text;
    /// The words again in the current language, read when the language changes; without it the
    /// pill keeps the words it was built with (a message's own text).
    std::function<SystemLineTexts()> texts;
    /// Shown as given; without one a leading status glyph of the text becomes the icon.
    std::optional<int> icon;
    std::optional<QColor> iconColor;
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
};

/// A centred pill with an optional icon and an optional action.
class SystemLinePill : public QWidget {
    Q_OBJECT
public:
    SystemLinePill(ProviderContainer& container, SystemLinePillOptions options, QWidget* parent = nullptr);

    QString shownText() const;
    std::optional<int> shownIcon() const { return m_icon; }
    /// The action's button; null without an action.
    InkSurface* action() const { return m_action; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_text = nullptr;
    std::optional<int> m_icon;
    InkSurface* m_action = nullptr;
    QLabel* m_actionLabel = nullptr;
    std::function<SystemLineTexts()> m_texts;
};

/// The placeholder of an encrypted message this device cannot show.
SystemLinePill* makeSystemNoticeBubble(ProviderContainer& container, const QString& metaKind, QWidget* parent = nullptr);
/// The line of a system event, or the message's text when no line is known.
SystemLinePill* makeSystemEventBubble(ProviderContainer& container, const Message& message, QWidget* parent = nullptr);
/// The message's text as a pill; an empty widget (no space) when the text is blank.
QWidget* makeSystemMessageBubble(ProviderContainer& container, const Message& message, QWidget* parent = nullptr);
/// "You recalled a message", with "Edit again" while the recall is at most two minutes old; the
/// decision is taken once, when the row is built.
SystemLinePill* makeRecallNoticeRow(ProviderContainer& container, const Message& message,
                                    std::function<void(const Message&)> onReedit, QWidget* parent = nullptr);

/// The size line of a placeholder: "Unknown size", "512 B", "2.0 KB", "1.5 MB".
QString placeholderSizeLabel(std::optional<qint64> size);

/// A history-synced message's shell: its media's kind, name and size, and a tap that opens a
/// picture in the viewer; a message without media says it can be viewed by a tap.
class MediaPlaceholderBubble : public QWidget {
    Q_OBJECT
public:
    MediaPlaceholderBubble(ProviderContainer& container, Message message, bool isMine, QWidget* parent = nullptr);

    /// Whether a tap opens anything.
    bool opensOnTap() const { return !m_viewerUrl.isEmpty(); }
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ProviderContainer& m_container;
    Message m_message;
    bool m_isMine;
    QString m_viewerUrl;
    QString m_name;
    QWidget* m_shell = nullptr;
};

}  // namespace ostrel
