#pragma once

// The screen of one conversation: the header, a banner slot, the transcript, the pending
// permission cards of the chat's agent, the standing banners, the reply and link strips, and the
// composer (or the selection bar while messages are selected). It owns what leaves the composer:
// sends, stickers, commands and "/stop", the typing report, the files dropped on it. It shows in
// the desktop shell's chat pane and as the page of a chat's route in a narrow window.
#include "app/core/models/message.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/presentation/media/chat_compose_actions.h"
#include "app/features/chat/presentation/room/chat_room_parts.h"
#include "app/framework/async/alive.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class ChatTranscript;
class ComposerUnavailableStrip;
class ConversationLauncherEntry;
class DesktopInputBar;
class MentionOverlayController;
class MentionTextEditingController;
class PermissionRequestCard;
class RoomSelectionController;
class SelectionBar;
struct ChatSelection;

/// What the room shows: the chat and how it was opened.
struct ChatRoomArgs {
    QString sessionId;
    QString name;
    /// The peer of a direct chat is an agent.
    bool isAgent = false;
    bool isGroup = false;
    std::optional<QString> peerId;
    /// In the desktop shell's pane (true) or as the page of the chat's route.
    bool embedded = true;
    /// Text for the composer that came with the link.
    std::optional<QString> draft;
    /// A message to show once the chat is open.
    std::optional<QString> initialMessageId;

    static ChatRoomArgs of(const ChatSelection& selection, bool embedded);
};

class ChatRoomPage final : public ConsumerWidget, public ChatComposeHost {
    Q_OBJECT
public:
    /// A typing report goes out at most this often while the user types.
    static constexpr qint64 kTypingReportIntervalMs = 3000;

    ChatRoomPage(ProviderContainer& container, ChatRoomArgs args, QWidget* parent = nullptr);
    ~ChatRoomPage() override;

    const ChatRoomArgs& args() const { return m_args; }
    /// The same chat opened again: a new message to show is jumped to, a new draft joins the
    /// composer text.
    void reopen(const std::optional<QString>& draft, const std::optional<QString>& initialMessageId);

    /// One widget above the transcript (a group's announcement banner); null removes it.
    void setBanner(QWidget* banner);
    /// The header's icon before the "more" button (the chat's encryption state); null removes it.
    void setHeaderIcon(QWidget* icon);
    /// A widget filling the transcript area behind the rows (the chat's wallpaper); null removes it.
    void setWallpaper(QWidget* wallpaper);

    // ---- what the page does ---------------------------------------------------------------------
    /// The composer's send: the staged files with the text as caption, else the typed message.
    void sendMessage();
    void sendStickerById(const QString& packId, const QString& stickerId);
    /// A command or phrase as it stands, to the chat.
    void sendCommandText(const QString& text);
    void sendStop();
    /// The user's recalled message back into the composer.
    void reeditRecalled(const Message& message);
    /// Stages dropped entries: files at once, each folder once it is packed.
    void dropEntries(const QList<PickedFileHandle>& entries);
    /// "Delete chat history" after a confirmation; the chat closes when it is done.
    QCoro::Task<void> clearHistory();

    // ---- state for tests and the shell ----------------------------------------------------------
    ChatRoomHeader* header() const { return m_header; }
    /// Null until the timeline has its first items.
    ChatTranscript* transcript() const { return m_transcript; }
    /// Hidden while the chat cannot be written to or messages are selected.
    DesktopInputBar* inputBar() const { return m_inputBar; }
    MentionTextEditingController& composerText() const { return *m_text; }
    RoomSelectionController* selection() const { return m_selection; }
    /// Present while selecting.
    SelectionBar* selectionBar() const { return m_selectionBar; }
    ComposerUnavailableStrip* unavailableStrip() const { return m_unavailable; }
    /// The group-gone or the peer-gone banner, when one shows.
    ChatStandingBanner* standingBanner() const { return m_standing; }
    std::optional<PeerGone> peerGone() const { return m_peerGone; }
    bool isSelfChat() const;
    AgentReach agentReach() const { return m_reach; }
    QList<PermissionRequestCard*> permissionCards() const;
    /// The hint of a self chat without messages.
    QWidget* selfChatHint() const { return m_selfHint; }
    bool isDragOver() const { return m_dragOver; }
    bool sendOriginal() const { return m_sendOriginal; }
    QWidget* bannerSlot() const { return m_bannerSlot; }

    // ---- ChatComposeHost ------------------------------------------------------------------------
    QWidget* composeContext() const override { return const_cast<ChatRoomPage*>(this); }
    bool composeMounted() const override { return m_alive.alive(); }
    void composeScrollToBottom() override;
    QString composeChatType() const override;
    QString composeSessionId() const override { return m_args.sessionId; }
    ProviderContainer& composeRef() const override { return container(); }
    std::optional<QString> composeToId() const override;

protected:
    void render() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class TranscriptArea;
    struct Watcher;

    void onTimelineChanged();
    void buildTranscript();
    void onTextChanged();
    void sendTyping();
    void messageLeft();
    void recordSlashUse(const QString& text);
    void sendStagedAttachments(const QList<PickedFileHandle>& files);
    void primeSlashPicker();
    void resyncPeerStanding();
    void takeOneShotDraft();
    void putIntoComposer(const QString& text);
    void setActiveChat();
    void clearActiveChat();
    void onSelectionChanged();
    /// Renders the header; returns the title it shows.
    QString renderHeader(bool selfChat, const QString& selfId);
    void renderPermissionCards();
    /// The agent id of a direct chat's agent peer; "" when the peer is no agent or not known yet.
    QString peerAgentId(const QString& peer);
    /// The peer is a local agent whose program this computer no longer finds.
    bool peerProgramMissing(const QString& peer);
    void renderStrips(bool show);
    void renderBottom(bool available);
    void placeDropOverlay();
    void showSnack(const QString& text, AppSnackType type);
    bool peerIsAgent();
    bool ownerAgentComposer(const QString& selfId);
    QString recipientId() const;

    ChatRoomArgs m_args;
    AliveFlag m_alive;
    std::unique_ptr<MentionTextEditingController> m_text;
    std::unique_ptr<ChatComposeActions> m_compose;
    std::optional<QCoro::Task<std::optional<qint64>>> m_entryWatermark;

    QVBoxLayout* m_column = nullptr;
    ChatRoomHeader* m_header = nullptr;
    ConversationLauncherEntry* m_launcher = nullptr;
    QWidget* m_bannerSlot = nullptr;
    QPointer<QWidget> m_banner;
    TranscriptArea* m_area = nullptr;
    ChatTranscript* m_transcript = nullptr;
    QWidget* m_selfHint = nullptr;
    QWidget* m_cardsHolder = nullptr;
    QVBoxLayout* m_cards = nullptr;
    QList<QString> m_cardIds;
    ChatStandingBanner* m_standing = nullptr;
    QString m_standingText;
    QWidget* m_stripsHolder = nullptr;
    QVBoxLayout* m_strips = nullptr;
    std::optional<Message> m_shownReply;
    bool m_shownReplySet = false;
    std::optional<QString> m_shownPreviewUrl;
    DesktopInputBar* m_inputBar = nullptr;
    ComposerUnavailableStrip* m_unavailable = nullptr;
    RoomSelectionController* m_selection = nullptr;
    SelectionBar* m_selectionBar = nullptr;
    MentionOverlayController* m_mention = nullptr;
    QWidget* m_dropOverlay = nullptr;

    bool m_seeded = false;
    bool m_standingResolved = false;
    bool m_sendOriginal = false;
    bool m_dragOver = false;
    bool m_activeSet = false;
    std::optional<qint64> m_lastTypingReport;
    std::optional<PeerGone> m_peerGone;
    AgentReach m_reach = AgentReach::ready;
    bool m_available = true;
    ProviderSubscription m_timeline;
    ProviderSubscription m_oneShotDraft;
    ProviderSubscription m_replyDraft;
};

}  // namespace ostrel
