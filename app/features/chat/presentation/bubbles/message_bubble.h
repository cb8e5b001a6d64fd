#pragma once

// One ordinary message of the desktop transcript: the optional time pill, the avatars, the sender
// name in groups, the bubble whose content depends on what the message carries, the time and
// delivery marks, the failed-send badge, and the clicks that open the message menu or the
// failed-message actions.
#include "app/core/models/message.h"
#include "app/features/chat/presentation/bubbles/bubble_content.h"
#include "app/framework/state/provider_subscription.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QVariantAnimation;
class QPainter;
class QVBoxLayout;

namespace ostrel {

class AgentAskCard;
class AttachmentCaptionBubble;
struct AttachmentStackInputs;
class BubbleTextBody;
class DelayedSendingIndicator;
class LocateRingController;
class LocateRingTarget;
class ProviderContainer;
class ReactionChips;

struct DesktopMessageBubbleOptions {
    Message message;
    bool isMine = false;
    /// Draw the day-and-time pill above the row.
    bool showTimestamp = false;
    /// Resend a failed own message; only when the timeline can resend it.
    std::function<void()> onRetry;
    /// Discard a failed own message; the row gives it for failed messages with a client id.
    std::function<void()> onDeleteFailed;
    std::optional<FailedSendReason> failedReason;
    /// Groups: puts an @mention of the sender, by user id and display name, into the composer.
    std::function<void(QString userId, QString displayName)> onAvatarMention;
    bool isGroup = false;
    std::function<void(QString messageId)> onQuoteTap;
    std::function<void(QString messageId)> onDelete;
    std::function<void(QString messageId)> onEnterSelection;
    bool hideAvatars = false;
    /// Told whether text of this bubble is selected, each time that flips: the transcript keeps
    /// the chat's text-selection flag with it.
    std::function<void(bool selected)> onTextSelectionChanged;
};

/// The failed badge's pop-in: 0.5 to 1.0 over 220 ms on an overshooting curve.
class BubbleFailedBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPopInMs = 220;
    BubbleFailedBadge(QString tooltip, std::function<void(QPoint)> onClick, QWidget* parent = nullptr);
    QVariantAnimation* popIn() const { return m_popIn; }
    qreal scale() const { return m_scale; }
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void(QPoint)> m_onClick;
    QVariantAnimation* m_popIn;
    qreal m_scale = 0.5;
    bool m_started = false;
};

/// The time and delivery marks under the content; while sending, a spinner that waits 1.5 s.
class BubbleMetadataFooter : public QWidget {
    Q_OBJECT
public:
    BubbleMetadataFooter(ProviderContainer& container, const Message& message, bool isMine, QWidget* parent = nullptr);
    /// The spinner's delay while sending; null otherwise.
    DelayedSendingIndicator* sendingIndicator() const { return m_sending; }
    /// "HH:mm", empty while sending or without a time.
    QString timeText() const { return m_timeText; }
    bool showsCheck() const { return m_check; }

private:
    DelayedSendingIndicator* m_sending = nullptr;
    QString m_timeText;
    bool m_check = false;
};

/// The rounded box of a text or sticker-fallback bubble.
class BubbleBox : public QWidget {
    Q_OBJECT
public:
    BubbleBox(QColor fill, std::optional<QColor> border, bool shadows, QWidget* parent = nullptr);
    QColor fill() const { return m_fill; }
    std::optional<QColor> border() const { return m_border; }
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    /// Lays `widget` (a child of the box) over the bottom-right corner of the padded content,
    /// outside the layout.
    void setCornerWidget(QWidget* widget);
    /// The box's shape (soft shadows, rounded fill, border) drawn whole into `box`; a painted
    /// box looks the same, drawn from a picture of its corners.
    static void paintShape(QPainter& painter, const QRectF& box, const QColor& fill,
                           const std::optional<QColor>& border, bool shadows);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCornerWidget();

    QColor m_fill;
    std::optional<QColor> m_border;
    bool m_shadows;
    QPointer<QWidget> m_corner;
};

/// The fill and border a text bubble takes.
struct BubbleLook {
    QColor fill;
    std::optional<QColor> border;
};
BubbleLook textBubbleLook(ProviderContainer& container, const Message& message, bool isMine);

/// Ask cards show for a peer's message in a direct chat with one of the user's own agents.
bool agentAskCardEnabled(ProviderContainer& container, const Message& message, bool isMine);
/// The agent that owns a Glimlet linked in a peer's message of a direct chat with an agent.
std::optional<QString> glimletCardOwnerAgentId(ProviderContainer& container, const Message& message, bool isMine);

class DesktopMessageBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowPadding = 16;
    static constexpr int kAvatarSize = 32;

    DesktopMessageBubble(ProviderContainer& container, DesktopMessageBubbleOptions options, QWidget* parent = nullptr);
    ~DesktopMessageBubble() override;

    const Message& message() const { return m_options.message; }
    const BubbleContentSpec& content() const { return m_content; }
    /// The bubble itself (inside the locate ring).
    QWidget* bubble() const { return m_bubble; }
    BubbleBox* box() const { return m_box; }
    BubbleTextBody* textBody() const { return m_textBody; }
    BubbleMetadataFooter* footer() const { return m_footer; }
    BubbleFailedBadge* failedBadge() const { return m_badge; }
    QWidget* timePill() const { return m_timePill; }
    QWidget* senderName() const { return m_senderName; }
    LocateRingTarget* locateTarget() const { return m_ringTarget; }
    /// Whether the failed-message actions can open: a failed own message with a way to remove it.
    bool offersFailedActions() const { return static_cast<bool>(m_removeFailed); }
    /// The reaction pills of the message; null while a text bubble has no reactions, or without a
    /// server id.
    ReactionChips* reactionChips() const { return m_reactionChips; }

    /// A right click at `globalPos`: the message menu (a failed message's own actions), unless
    /// text is selected in the chat; then a menu to copy it when the selection is in this bubble.
    void secondaryClick(QPoint globalPos);
    /// A click on a failed bubble or its badge.
    void openFailedActions(QPoint globalPos);
    /// Plays the locate ring once around the bubble.
    void flash();
    /// The ask card drawn instead of the text; null when none.
    AgentAskCard* askCard() const { return m_askCard; }
    /// The annex cards in order (quote, ask, user, Glimlet, link preview), without the text.
    const QList<QWidget*>& annexWidgets() const { return m_annexWidgets; }

    /// Measured with the width caps of a row that wide: a list sizes its rows by this before a
    /// row is ever that wide, and a text beyond the cap wraps at the cap.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void rebuildSoon();
    QWidget* buildContent();
    QWidget* buildTextBubble();
    QWidget* buildStickerBubble(const StickerContentSpec& sticker);
    QWidget* buildTimePill();
    QWidget* buildAttachmentStack(AttachmentStackInputs inputs);
    /// Holds a caption to the text's width cap, and measures it at that cap.
    void capCaption(AttachmentCaptionBubble* caption);
    BubbleTextBody* makeTextBody();
    /// The body of this bubble holding selected text; null when none.
    BubbleTextBody* selectingBody() const;
    /// Whether the timeline holds reactions to this message.
    bool timelineHasReactions() const;
    void applyWidths();
    /// `cap` under the 0.85 rule for this row, or for the row being measured while a measure runs.
    int capFor(int cap) const;
    /// The width a column held to `cap` is measured at, at most.
    std::function<int()> measureCap(int cap) const;

    ProviderContainer& m_container;
    DesktopMessageBubbleOptions m_options;
    BubbleContentSpec m_content;
    std::function<void()> m_removeFailed;
    LocateRingController* m_ring = nullptr;
    LocateRingTarget* m_ringTarget = nullptr;
    QWidget* m_bubble = nullptr;
    /// Over a failed send's bubble, kept at its size; a child of m_bubble.
    QWidget* m_failedShield = nullptr;
    BubbleBox* m_box = nullptr;
    BubbleTextBody* m_textBody = nullptr;
    BubbleMetadataFooter* m_footer = nullptr;
    BubbleFailedBadge* m_badge = nullptr;
    QWidget* m_timePill = nullptr;
    QWidget* m_senderName = nullptr;
    QList<QPair<QWidget*, int>> m_widthCaps;
    QList<QWidget*> m_annexWidgets;
    AgentAskCard* m_askCard = nullptr;
    ReactionChips* m_reactionChips = nullptr;
    /// The attachments are a stack, so a menu acts on the one under the pointer.
    bool m_attachmentStack = false;
    bool m_hasReactions = false;
    /// Everything of the row, laid over the whole widget: the bubble keeps no layout of its own,
    /// so layouts around it ask it, not a layout, for its height at a width.
    QWidget* m_host = nullptr;
    /// The width heightForWidth() is measuring; 0 outside a measure.
    mutable int m_measuringWidth = 0;
    bool m_rebuildQueued = false;
    ProviderSubscription m_wallpaperSubscription;
    ProviderSubscription m_schemeSubscription;
    ProviderSubscription m_askAnswersSubscription;
    ProviderSubscription m_reactionsSubscription;
};

}  // namespace ostrel
