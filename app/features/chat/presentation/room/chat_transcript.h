#pragma once

// The chat room's transcript: one row per message of the chat's timeline on a VirtualList that
// rests on its bottom edge, and what keeps the reader's place in it: following the newest
// message, counting what arrives below while older messages are read, loading older pages near
// the top, the first unread message on entry, and jumps to any message with a flash.
#include "app/core/models/message.h"
#include "app/features/chat/presentation/room/row_spec.h"
#include "app/framework/async/alive.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QTimer;

namespace ostrel {

namespace motion {
class OpacityMotion;
}

class FramePacer;
class NewMessagesPill;
class ProviderContainer;
class ResilientSelectionArea;
class ScrollToBottomButton;
class VirtualList;

struct ChatTranscriptOptions {
    QString sessionId;
    bool isGroup = false;
    std::optional<QString> peerId;
    bool hideAvatars = false;
    /// A message the room opens on; while set, the first unread message is not looked for.
    QString initialMessageId;
    /// "Edit again" on the user's own recall notice.
    std::function<void(const Message&)> onReeditRecalled;
    /// Groups: a long press on a sender's avatar mentions them.
    std::function<void(QString userId, QString displayName)> onAvatarMention;
    std::function<void(QString messageId)> onDelete;
    std::function<void(QString messageId)> onEnterSelection;
};

/// Selection mode as the room holds it, by row key.
struct TranscriptSelectionHook {
    std::function<bool()> active;
    std::function<bool(const QString& rowKey)> isSelected;
    std::function<void(const QString& rowKey)> toggle;
};

class ChatTranscript : public QWidget {
    Q_OBJECT

public:
    /// Within this distance of the newest row the view follows new messages.
    static constexpr qreal kFollowDistance = 120;
    /// An older page loads once the view comes this close to the oldest loaded row.
    static constexpr qreal kLoadOlderDistance = 400;
    /// Older pages loaded at most to find a message or the first unread one.
    static constexpr int kReachBackPages = 6;
    static constexpr int kSearchRounds = 20;
    /// The space below the newest row.
    static constexpr int kBottomSpace = 16;
    static constexpr std::chrono::milliseconds kFlashDuration{950};
    static constexpr std::chrono::milliseconds kBuiltParkDuration{220};
    static constexpr std::chrono::milliseconds kSearchedParkDuration{150};
    static constexpr std::chrono::milliseconds kScrollToBottomDuration{200};
    /// The pill and the button fade in and out.
    static constexpr std::chrono::milliseconds kCueTransition{150};
    /// Rows no taller than the viewport are parked at this fraction of the free height.
    static constexpr qreal kShortRowAlignment = 0.7;

    ChatTranscript(ProviderContainer& container, ChatTranscriptOptions options, QWidget* parent = nullptr);
    ~ChatTranscript() override;

    /// Rows of selection mode; call selectionChanged() whenever the selection or the mode changes.
    void setSelectionHook(TranscriptSelectionHook hook);
    void selectionChanged();
    /// Shows or hides the avatars beside the bubbles; the built rows follow at once.
    void setHideAvatars(bool hide);

    /// Marks the first unread message after the watermark (epoch milliseconds) with the unread
    /// divider and brings it to the top, reaching back at most six older pages. Runs once.
    QCoro::Task<void> locateFirstUnreadOnEntry(QCoro::Task<std::optional<qint64>> watermark);
    /// Jumps to `messageId` after the next frame; an empty id does nothing. The room calls it on
    /// opening and for every new message to show.
    void scheduleJumpToInitial(const QString& messageId);
    /// Finds the message (through up to six older pages), brings it on screen and flashes it.
    QCoro::Task<void> scrollToOriginal(QString messageId);
    /// scrollToOriginal on its own.
    void jumpToMessage(const QString& messageId);
    /// After the next frame, scrolls to the newest row.
    void scrollToBottom();
    /// The pill's and the button's action: to the bottom, and the count starts over.
    void jumpToBottomFromPill();

    VirtualList* list() const { return m_list; }
    ResilientSelectionArea* selectionArea() const { return m_selectionArea; }
    bool isFollowing() const { return m_following; }
    int newMessageCount() const { return m_newCount; }
    /// The cues shown now (fading in or shown); null when hidden or fading out.
    NewMessagesPill* newMessagesPill() const;
    ScrollToBottomButton* scrollToBottomButton() const;
    const std::optional<QString>& firstUnreadRow() const { return m_firstUnreadRow; }
    const std::optional<QString>& highlightedRow() const { return m_highlightedRow; }
    int flashToken() const { return m_flashToken; }
    bool isLoadingOlder() const { return m_loadingOlder; }
    /// The list key of a row: "msg-" and its row key.
    static QString listKeyOf(const QString& rowKey);
    /// The built row of a row key (with its wrappers), or null.
    QWidget* rowWidget(const QString& rowKey) const;
    /// The widget of the row's kind inside the wrappers, or null.
    QWidget* rowContent(const QString& rowKey) const;

    /// What one row shows.
    struct RowSpec {
        Message message;
        bool isMine = false;
        QString rowKey;
        bool showTimestamp = false;
        RowKind kind = RowKind::message;
        bool hideAvatars = false;
        friend bool operator==(const RowSpec&, const RowSpec&) = default;
    };
    RowSpec rowSpecAt(qsizetype index) const;
    QWidget* buildRowWidget(const RowSpec& rowPlan, QWidget* parent);
    /// A message this long takes long to build (its Markdown laid out, its code coloured), so a
    /// row that shows something else keeps its content aside for when it comes back.
    static constexpr qsizetype kCostlyTextLength = 4000;
    static constexpr qsizetype kKeptContents = 3;
    /// Keeps `content`, which showed `rowPlan`, aside instead of deleting it when it is costly to
    /// build again; false when it is not worth keeping.
    bool keepContent(const RowSpec& rowPlan, QWidget* content);
    /// The content kept aside for exactly `rowPlan`, taken back; null when none.
    QWidget* takeKeptContent(const RowSpec& rowPlan);
    /// Rows this many beyond the built ones are looked at for costly content to build ahead.
    static constexpr int kBuildAheadRows = 40;
    /// Ordinary rows built ahead of the scroll, in its direction and against it.
    static constexpr int kAheadRows = 8;
    static constexpr int kAheadRowsBehind = 2;
    /// The most time a turn between frames spends building rows ahead.
    static constexpr std::chrono::milliseconds kAheadBudget{4};
    /// While the view follows the newest message, new rows built per frame at most (the newest
    /// first); rows whose content was built ahead come on top.
    static constexpr int kNewRowsPerFrame = 1;
    /// The wrappers' state for a row.
    bool isFirstUnread(const QString& rowKey) const { return m_firstUnreadRow == rowKey; }
    int flareTickFor(const QString& rowKey) const { return m_highlightedRow == rowKey ? m_flashToken : 0; }
    const TranscriptSelectionHook& selectionHook() const { return m_selection; }
    const QList<Message>& items() const { return m_items; }
    ProviderContainer& containerRef() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Model;

    void onTimeline(const QList<Message>& items);
    void applyItems(const QList<Message>& items);
    void placeCentre();
    void rebindBuiltRows(qsizetype shift);
    void onMetricsChanged();
    /// After the list's frame is painted, on a turn of its own: the contents of the rows the
    /// scroll brings next are built and measured and kept aside, so the frame that brings a row
    /// in only shows it; contents let go of are deleted there too, unless their row is near.
    void scheduleAhead();
    void runAhead();
    bool isKept(const RowSpec& rowPlan) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateNearBottom();
    /// `scrolled`: the offset moved since the last look. Without a scroll only a window that may
    /// still have older messages asks again.
    void maybeLoadOlder(bool scrolled);
    QCoro::Task<void> loadOlderNow();
    QCoro::Task<void> lookForOlderAfterLayout();
    void recomputeNewMsgCount();
    void markSeen(const QString& listKey, qreal fraction);
    void updateCues();
    void setCueShown(QWidget* cue, motion::OpacityMotion* fade, bool& shown, bool want);
    void placeCues();
    std::function<void()> failedRetryFor(const Message& message) const;

    QCoro::Task<void> ensureMessageVisible(QString id, qsizetype index, qsizetype count,
                                           std::optional<qreal> alignment = std::nullopt, bool announceMiss = true,
                                           bool flash = true,
                                           std::optional<std::chrono::milliseconds> parkDuration = std::nullopt);
    std::optional<qreal> parkOffset(const QString& rowKey, qreal alignment) const;
    void parkRow(const QString& rowKey, std::optional<qreal> alignment, std::chrono::milliseconds duration);
    qreal jumpAlignment(const QString& rowKey) const;
    void flashHighlight(const QString& rowKey);
    qreal clampOffset(qreal offset) const;
    QString selfId() const;
    void showInfo(const QString& text);

    ProviderContainer& m_container;
    ChatTranscriptOptions m_options;
    std::shared_ptr<Scheduler> m_scheduler;
    TranscriptSelectionHook m_selection;
    std::unique_ptr<Model> m_model;
    VirtualList* m_list = nullptr;
    ResilientSelectionArea* m_selectionArea = nullptr;
    NewMessagesPill* m_pill = nullptr;
    ScrollToBottomButton* m_jumpButton = nullptr;
    motion::OpacityMotion* m_pillFade = nullptr;
    motion::OpacityMotion* m_buttonFade = nullptr;
    bool m_pillShown = false;
    bool m_buttonShown = false;
    QList<Message> m_items;
    QList<QString> m_listKeys;

    bool m_following = true;
    /// The rows hold a timeline read from the database (perhaps empty), not one still loading.
    bool m_seeded = false;
    std::optional<std::pair<qint64, QString>> m_historyAnchor;
    std::optional<QString> m_newMessagesAnchor;
    QSet<QString> m_seenRows;
    int m_newCount = 0;
    std::optional<QString> m_highlightedRow;
    int m_flashToken = 0;
    ScopedTimer m_flashTimer;
    std::optional<QString> m_firstUnreadRow;
    bool m_entryLocated = false;
    bool m_loadingOlder = false;
    /// The oldest message once the timeline said the history has nothing older.
    std::optional<QString> m_historyStart;
    bool m_openedAtBottom = false;
    /// While the bar's policy changes: the viewport's new width lays the rows out again and their
    /// new heights may ask for the other policy, without end.
    bool m_switchingBar = false;
    bool m_scrollingToBottom = false;
    std::optional<qreal> m_lastOffset;
    ProviderSubscription m_timeline;
    /// The timeline's changes reach the rows at most once per frame.
    FramePacer* m_timelinePacer = nullptr;
    QWidget* m_keptHolder = nullptr;
    bool m_tearingDown = false;
    QList<std::pair<RowSpec, QPointer<QWidget>>> m_kept;
    /// Contents of ordinary rows near the built ones: built ahead, or let go of by a row.
    QList<std::pair<RowSpec, QPointer<QWidget>>> m_ahead;
    bool m_aheadQueued = false;
    bool m_aheadWanted = false;
    /// A layout that no paint follows (nothing on screen moved) still gets its turn.
    QTimer* m_aheadFallback = nullptr;
    /// The direction of the last scroll: 1 down to newer rows, -1 up to older ones.
    int m_scrollDirection = -1;
    AliveFlag m_alive;
};

}  // namespace ostrel
