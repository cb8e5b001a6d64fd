#pragma once

// The chat room's composer: the text field over the room's text model, the action icons, the
// staged attachments, and the send or stop button. It keeps the chat's text draft and shows and
// edits its staged files and folder compression (the composer drafts); every send, pick and
// command is a callback into the room.
#include "app/core/network/ws/fragment/fragment.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/features/chat/logic/composer_layout.h"
#include "app/features/chat/presentation/composer_action_menu.h"
#include "app/features/chat/presentation/room/input_bar_height.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QKeyEvent;
class QPlainTextEdit;

namespace ostrel {

class ActivityPulse;
class ComposerAttachmentTray;
class ComposerTextBinding;
class HorizontalResizeHandle;
class MentionTextEditingController;

namespace motion {
class OpacityMotion;
class Tween;
}  // namespace motion

/// What a send of the composer's text carries: with mention runs the body fragments (a blank
/// text after the last mention dropped) and the mentions, else the trimmed text as `text`.
struct ComposerMessageBody {
    QList<Fragment> fragments;
    QList<MentionFragment> mentions;
    QString text;
    bool hasMentions() const { return !mentions.isEmpty(); }
};

/// None when the composer holds nothing worth sending (empty, or only spaces and newlines).
std::optional<ComposerMessageBody> composerMessageBody(const MentionTextEditingController& text);

/// What the room wires into the bar once. Any of them may be left empty.
struct DesktopInputBarCallbacks {
    /// The room's send of the composed message; called only while there is something to send.
    std::function<void()> onSend;
    std::function<void()> onPickImage;
    std::function<void()> onPickFile;
    /// Stages what the clipboard holds as files or an image; true when something was staged.
    std::function<QCoro::Task<bool>()> onPasteImage;
    /// The mention and slash picker's key handler; true when the key was the picker's. It sees
    /// every key before the bar does.
    std::function<bool(QKeyEvent*)> onPickerNavKey;
    std::function<void(const QString& packId, const QString& stickerId)> onSendSticker;
    /// Sends a collected sticker image by its file path.
    std::function<void(const QString& file)> onSendCollectedSticker;
    /// Opens the quick phrases popover at a global point.
    std::function<void(QPointF)> onOpenQuickPhrases;
    /// Sends the stop command; offered only while the state allows stopping.
    std::function<void()> onStop;
    /// Sets the room's flag to send the staged pictures uncompressed.
    std::function<void(bool)> onSendOriginalChanged;
    /// Starts a screenshot whose result goes to the current chat.
    std::function<void()> onCaptureScreenshot;
    /// The screenshot hot key as display text, "" when none is set.
    std::function<QCoro::Task<QString>()> screenshotHotkeyLabel;
    /// The collected stickers' files in the chosen sort order.
    std::function<QStringList()> collectedStickers;
    /// Shows the downloads page filtered to stickers (the picker is closed first).
    std::function<void()> onManageStickers;
};

/// What the room passes on every change.
struct DesktopInputBarState {
    /// The chat whose composer drafts the bar shows and keeps; empty while there is none.
    QString chatId;
    /// "Message " + the chat's name.
    QString hintText;
    /// The chat whose agent the owner may stop; none elsewhere.
    std::optional<QString> thinkingChatId;
    /// Whether the room allows stopping now (the stop callback is offered).
    bool canStop = false;
    /// The room's flag to send the staged pictures uncompressed.
    bool sendOriginal = false;
};

/// One icon of the action row: 8 px around a 24 px icon, drawn muted at rest, darker under the
/// pointer, in the accent when active and greyed when disabled; a click reports its global point.
class ComposerActionIcon final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 24;
    static constexpr int kPadding = 8;

    using IconBuilder = std::function<QWidget*(int size, const QColor& color)>;
    ComposerActionIcon(IconBuilder icon, QString tooltip, std::function<void(QPointF)> onTap, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    /// The colour the icon is drawn in now.
    QColor iconColor() const;

    QSize sizeHint() const override { return {kIconSize + 2 * kPadding, kIconSize + 2 * kPadding}; }

protected:
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuildIcon();

    IconBuilder m_icon;
    std::function<void(QPointF)> m_onTap;
    QWidget* m_glyph = nullptr;
    bool m_active = false;
    bool m_hovered = false;
    bool m_pressed = false;
};

class DesktopInputBar final : public ConsumerWidget {
    Q_OBJECT
public:
    /// The natural composer stops growing here, or here with files staged.
    static constexpr int kMaxNaturalHeight = 240;
    static constexpr int kMaxNaturalHeightStaged = 320;
    /// A saved height gives at least this much room while files are staged.
    static constexpr int kMinHeightStaged = 124;
    static constexpr int kMaxLines = 6;
    static constexpr qreal kStopPulse = 0.55;

    DesktopInputBar(ProviderContainer& container, MentionTextEditingController& text, DesktopInputBarCallbacks callbacks,
                    QWidget* parent = nullptr);
    ~DesktopInputBar() override;

    void setState(DesktopInputBarState state);
    const DesktopInputBarState& state() const { return m_state; }

    /// The text holds something worth sending, or a file is staged.
    bool canSend() const;
    /// Removes the staged file at `index` (outside the list: nothing); the last one gone also
    /// clears the send-originals flag.
    void removeStaged(int index);

    /// The composer's text field: the room focuses it and hangs its picker on the binding.
    QPlainTextEdit* field() const { return m_field; }
    ComposerTextBinding* binding() const { return m_binding; }
    /// The framed box around the tray and the input row.
    QWidget* composerBox() const { return m_box; }
    HorizontalResizeHandle* heightHandle() const { return m_handle; }
    /// Present while files are staged.
    ComposerAttachmentTray* tray() const { return m_tray; }
    /// The icon of an inline action ("composer-icon-" + wire name), null when it is not inline.
    ComposerActionIcon* actionIcon(ComposerActionId id) const { return m_icons.value(id); }
    /// The send or the stop button, whichever shows.
    ComposerActionIcon* trailingButton() const;
    bool showsStop() const { return m_showsStop; }
    /// The scale-and-fade switch of the trailing slot, for tests to step.
    motion::Tween& trailingSwitch() const { return *m_switch; }

    /// The composer actions in their fixed order; `screenshotShortcut` is the hint of the
    /// screenshot action.
    QList<ComposerActionSpec> actionSpecs(const QString& screenshotShortcut = {});
    /// Opens the emoji and sticker picker at a global point.
    void showEmojiPicker(QPointF globalAnchor);
    /// Opens the action menu at a global point, or, without one, 80 from the left and 200 above
    /// the bottom of the window.
    void showActionMenu(std::optional<QPointF> globalAnchor = std::nullopt);
    /// The collected stickers' menu (sort order, manage) at a global point.
    void openCollectionMenu(QPointF globalPosition, QWidget* picker);

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ComposerTextField;

    bool onComposerKey(QKeyEvent* event);
    QCoro::Task<void> handlePaste();
    QCoro::Task<void> pasteImageFromMenu();
    QCoro::Task<void> openActionMenu(QPointF anchor);
    void insertEmoji(const QString& text);
    void rebuildActionRow();
    void onTextChanged();
    void syncTray();
    void syncTrailing();
    void syncHeight();
    void fitFieldHeight();
    void beginHeightDrag();
    void dragHeight(qreal delta);

    MentionTextEditingController& m_text;
    DesktopInputBarCallbacks m_callbacks;
    DesktopInputBarState m_state;
    AliveFlag m_alive;

    HorizontalResizeHandle* m_handle = nullptr;
    QWidget* m_box = nullptr;
    QWidget* m_trayHolder = nullptr;
    ComposerAttachmentTray* m_tray = nullptr;
    QHBoxLayout* m_inputRow = nullptr;
    QPlainTextEdit* m_field = nullptr;
    ComposerTextBinding* m_binding = nullptr;
    QHBoxLayout* m_actionRow = nullptr;
    QHash<ComposerActionId, ComposerActionIcon*> m_icons;
    QList<QWidget*> m_rowWidgets;
    QList<ComposerActionId> m_inlineShown;
    bool m_rowShowsZip = false;
    /// The language the action row's tooltips were written in.
    QString m_rowLanguage;
    QList<PickedFileHandle> m_staged;
    std::optional<ComposerZipProgress> m_zip;

    QWidget* m_trailingSlot = nullptr;
    QWidget* m_trailingHolder = nullptr;
    ComposerActionIcon* m_send = nullptr;
    ComposerActionIcon* m_stop = nullptr;
    ActivityPulse* m_stopPulse = nullptr;
    motion::Tween* m_switch = nullptr;
    motion::OpacityMotion* m_switchFade = nullptr;
    bool m_showsStop = false;
    bool m_agentThinking = false;

    std::optional<double> m_savedHeight;
    InputBarHeightDrag m_heightDrag;
};

/// Why the room cannot send: it shows this strip in place of the composer.
enum class ComposerUnavailableReason { agentConnecting, agentOffline, cannotSend };

/// A full-width strip with a top rule and centred small muted text (a spinner before it while
/// the agent connects).
class ComposerUnavailableStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ComposerUnavailableStrip(ComposerUnavailableReason reason, QWidget* parent = nullptr);

    ComposerUnavailableReason reason() const { return m_reason; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ComposerUnavailableReason m_reason;
};

}  // namespace ostrel
