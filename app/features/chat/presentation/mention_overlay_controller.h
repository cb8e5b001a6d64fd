#pragma once

// Opens the mention picker when "@" is typed in a composer (group chats) and the slash command
// picker when "/" starts a word, next to the caret on the window's overlay; keyboard navigation,
// the row menu with pins, and writing the pick into the text.
#include "app/features/chat/presentation/composer_text_binding.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <optional>

class QKeyEvent;
class QPlainTextEdit;

namespace ostrel {

class AppLocalizations;
class MentionMemberOverlay;
class MentionTextEditingController;
class ProviderContainer;
class SlashCommandOverlay;

enum class ComposerTriggerKind { mention, slash };

/// An open trigger: where its "@" or "/" stands in the text and which picker it opens.
struct ComposerTrigger {
    int start = 0;
    ComposerTriggerKind kind = ComposerTriggerKind::mention;
    friend bool operator==(const ComposerTrigger&, const ComposerTrigger&) = default;
};

/// The trigger open after an edit of `text` with the caret at `caret`: the open one while its
/// detector keeps it, else a new "@" (when mentions are on) or "/" (when slash is on) right
/// before the caret.
std::optional<ComposerTrigger> computeComposerTrigger(const QString& text, int caret, std::optional<ComposerTrigger> open,
                                                      bool mentionEnabled, bool slashEnabled);

/// The text after the trigger character up to the caret; empty when the caret is not past it.
QString composerTriggerQuery(const QString& text, int caret, const ComposerTrigger& trigger);

/// Where the picker's card goes in its window: its left edge and its distance from the window's
/// bottom. With a caret rectangle, 8 above the line and at its x (kept 12 from both sides when
/// the window is wide enough); without, above the composer box, or 88 from the bottom when that
/// is not laid out either.
struct ComposerPickerPlacement {
    int left = 12;
    int bottom = 88;
    friend bool operator==(const ComposerPickerPlacement&, const ComposerPickerPlacement&) = default;
};
ComposerPickerPlacement placeComposerPicker(const QSize& window, std::optional<QRect> caret, std::optional<QRect> composerBox);

/// "Unpin" for a pinned row, "Pin" otherwise.
QString composerPickerPinLabel(const AppLocalizations& l10n, bool pinned);

struct MentionOverlayInputs {
    ProviderContainer* container = nullptr;
    /// The bound text field of the composer (or of a caption).
    ComposerTextBinding* binding = nullptr;
    /// Measured when the caret cannot be: the picker then sits above it.
    QWidget* composerBox = nullptr;
    QString chatId;
    /// Group chats only: "@" never opens a picker in a direct chat.
    bool mentionEnabled = false;
    bool slashEnabled = true;
};

class MentionOverlayController : public QObject {
    Q_OBJECT
public:
    static constexpr int kPickerWidth = 280;

    /// Follows every change of the binding's text and offers the field's key presses to
    /// handlePickerNavKey first.
    explicit MentionOverlayController(MentionOverlayInputs inputs, QObject* parent = nullptr);
    ~MentionOverlayController() override;

    void maybeUpdateTrigger();
    /// Whether the key was the picker's (arrows, Enter, Escape while it is open).
    bool handlePickerNavKey(QKeyEvent* event);
    void onMentionPicked(const QString& userId, const QString& display);
    void onSlashPicked(const QString& text);
    /// A mention at the end of the text, after a space when the text does not end with one.
    void mentionFromAvatar(const QString& userId, const QString& display);
    void closePicker();
    void dispose();

    std::optional<ComposerTrigger> trigger() const { return m_trigger; }
    bool isPickerOpen() const { return m_layer != nullptr; }
    bool isRowMenuOpen() const { return m_menuLayer != nullptr; }
    /// The open lists (null when another or none is open).
    MentionMemberOverlay* mentionList() const;
    SlashCommandOverlay* slashList() const;
    /// The picker's card area in window coordinates, for placement checks.
    QRect pickerGeometry() const;
    /// Opens the row menu of `userId` (mention) or `command` (slash) at a global position.
    void showRowMenu(const QString& id, QPointF globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class WritingScope;

    MentionTextEditingController* textModel() const;
    int caret() const;
    QString query() const;
    bool slashHasCandidates(const QString& query) const;
    void showOverlay();
    void placePicker();
    void closeRowMenu();
    void refocusAfterFrame();
    void commitQueryPreedit();
    QPlainTextEdit* field() const;

    MentionOverlayInputs m_inputs;
    /// The binding dies with its field, which may go before this controller.
    QPointer<ComposerTextBinding> m_binding;
    std::optional<ComposerTrigger> m_trigger;
    QPointer<QWidget> m_layer;
    QPointer<QWidget> m_picker;
    QPointer<QWidget> m_menuLayer;
    QPointer<QWidget> m_window;
    bool m_writing = false;
    bool m_disposed = false;
};

}  // namespace ostrel
