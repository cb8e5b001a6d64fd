/*
 * Builds and drives the page of one chat: header, banners, transcript, permission cards, reply and
 * preview strips and composer, stacked in one column. The constructor wires the widgets and
 * listens to the chat's providers, while the transcript is built later, once the timeline reports
 * that it is seeded. render() derives from watched state whether the peer can be written to, then
 * updates header, cards, strips and the bottom bar. Sending empties the composer first and hands
 * the content to the timeline or to m_compose. Callbacks and coroutines that can outlive the page
 * check a guarded pointer or an alive token before touching it.
 */
#include "app/features/chat/presentation/room/chat_room_page.h"

#include "app/features/chat/logic/chat_list_rows.h"

#include "app/core/db/read_cursor_repository.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/providers/agent_activity_line_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/typing_notifier.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/platform/screenshot_service.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/core/text/url_autolink.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/resize_handles.h"
#include "app/features/agent/logic/agent_local_lookups.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/agent_thinking.h"
#include "app/features/chat/logic/attachment_staging.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/features/chat/logic/link_preview_draft.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/quick_commands_notifier.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/logic/slash_candidates.h"
#include "app/features/chat/logic/slash_command_notifiers.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/features/chat/presentation/bubbles/annex_cards/link_preview_card.h"
#include "app/features/chat/presentation/bubbles/annex_cards/reply_quote_block.h"
#include "app/features/chat/presentation/bubbles/permission_request_card.h"
#include "app/features/chat/presentation/composer_text_binding.h"
#include "app/features/chat/presentation/encryption/chat_encryption_icon.h"
#include "app/features/chat/presentation/groups/group_announcement_banner.h"
#include "app/features/chat/presentation/launcher/conversation_launcher_entry.h"
#include "app/features/chat/presentation/mention_overlay_controller.h"
#include "app/features/chat/presentation/quick_command_popover.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/features/chat/presentation/room/input_bar.h"
#include "app/features/chat/presentation/room/selection_bar.h"
#include "app/features/chat/presentation/room/selection_controller.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_canvas.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/downloads/logic/download_filter.h"
#include "app/features/downloads/presentation/shared/collected_stickers.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The chat's read watermark as it was when the room opened; none without a database or a cursor.
QCoro::Task<std::optional<qint64>> readRoomEntryWatermark(std::shared_ptr<ChatCursorRepository> cursors, QString chatId) {
    if (!cursors) co_return std::nullopt;
    const qint64 watermark = co_await cursors->readWatermark(chatId);
    // Zero and negative values count as no cursor, so 0 becomes nullopt while 1 is passed on.
    if (watermark <= 0) co_return std::nullopt;
    co_return watermark;
}

/// The composer's capture: the menu it was picked from fades out first, or the picture would hold it.
QCoro::Task<void> captureScreenshotFrom(QPointer<QWidget> page, ProviderContainer& container) {
    // The shared pointer stays in the coroutine frame, which keeps the scheduler alive for the
    // whole wait that borrows it by reference.
    const std::shared_ptr<Scheduler> scheduler = *container.read(schedulerProvider);
    const ScreenshotService screenshots(*container.read(methodChannelBusProvider));
    auto waiting = whenOverlaysGone(page, *scheduler);
    co_await std::move(waiting);
    // The page may have been closed while the overlays were fading, and then no capture starts.
    if (!page) co_return;
    auto capturing = screenshots.capture();
    co_await std::move(capturing);
}

/// Hands the preview that a send started resolving to the timeline when it asks for it.
QCoro::Task<std::optional<LinkPreviewFragment>> awaitRoomLinkPreview(
    std::shared_ptr<QCoro::Task<std::optional<LinkPreviewFragment>>> pending) {
    // The coroutine's own copy of the shared pointer keeps the task alive until its result is in.
    auto preview = co_await std::move(*pending);
    co_return preview;
}

/// Runs `action` on the next turn of the event loop while `guard` lives.
void roomNextTurn(QObject* guard, std::function<void()> action) {
    postMicrotask(guard, std::move(action));
}

/// The files of a drop, in drop order.
QList<PickedFileHandle> roomDroppedEntries(const QMimeData* mime) {
    QList<PickedFileHandle> entries;
    if (!mime || !mime->hasUrls()) return entries;
    for (const QUrl& url : mime->urls()) {
        // Dragged web addresses have no local path and are skipped. Folders pass, and dropEntries
        // separates them from the files later.
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        entries.append(PickedFileHandle{path, QFileInfo(path).fileName()});
    }
    return entries;
}

/// The tint over the page while files are dragged over it, with "Release to add".
class RoomDropOverlay final : public QWidget {
public:
    explicit RoomDropOverlay(QWidget* parent) : QWidget(parent) {
        // Hit tests skip the overlay, so the page under it stays the target of the drag and still
        // gets the leave and drop events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("chatDropOverlay"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        QColor tint = palette.accentSoft;
        tint.setAlphaF(0.85);
        painter.fillRect(rect(), tint);
        painter.setPen(palette.accent);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::titleMedium()));
        painter.drawText(rect(), Qt::AlignCenter, activeAppLocalizations().chatDropToSend());
    }
};

/// The hint of a chat with oneself that holds no message yet.
class RoomSelfChatHint final : public QWidget {
public:
    explicit RoomSelfChatHint(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chatSelfChatHint"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QString text() const { return activeAppLocalizations().chatSelfChatEmptyHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
        // A margin of 32 is kept on both sides: a width of 400 leaves 336 for the text, and below
        // 64 the box is clamped to zero instead of going negative.
        const QRect textBox(32, 0, std::max(0, width() - 64), height());
        const QRect measured = QFontMetrics(font).boundingRect(textBox, Qt::AlignHCenter | Qt::TextWordWrap, text());
        // Icon (26), gap (12) and wrapped text are centred as one block. With a height of 500 and
        // a text 32 high the block is 70, so the icon starts at 215 and the text at 253, which is
        // top + 38.
        const int block = 26 + 12 + measured.height();
        const int top = (height() - block) / 2;
        AppIcons::paint(painter, QRectF((width() - 26) / 2.0, top, 26, 26), icons::kDescription, palette.iconMuted);
        painter.setFont(font);
        painter.setPen(palette.textSecondary);
        painter.drawText(QRect(textBox.left(), top + 38, textBox.width(), measured.height()),
                         Qt::AlignHCenter | Qt::TextWordWrap, text());
    }
};

}  // namespace

/// Lets the profile helpers watch through the page.
struct ChatRoomPage::Watcher {
    // Holds a bare reference, so a Watcher is made on the stack for one call; its watch lands in
    // the page's own watch as if render() had called it directly.
    ChatRoomPage& page;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return page.watch(provider);
    }
};

/// The transcript's place: the wallpaper behind, the transcript, the self-chat hint over it.
class ChatRoomPage::TranscriptArea final : public QWidget {
public:
    using QWidget::QWidget;
    // Any layer may be null. The page calls this before the transcript exists, with just a
    // wallpaper, and again when the transcript is built or the wallpaper is replaced.
    void setLayers(QWidget* wallpaper, QWidget* transcript, QWidget* hint) {
        m_wallpaper = wallpaper;
        m_transcript = transcript;
        m_hint = hint;
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() {
        for (QWidget* layer : {m_wallpaper.data(), m_transcript.data(), m_hint.data()})
            if (layer) layer->setGeometry(rect());
        // Stacking would otherwise follow the order of creation, and a wallpaper set later would
        // cover the transcript.
        if (m_wallpaper) m_wallpaper->lower();
        if (m_hint) m_hint->raise();
    }
    // Guarded pointers, because the page deletes a replaced wallpaper before it hands over the new
    // layers; a resize in between then skips the dead one.
    QPointer<QWidget> m_wallpaper;
    QPointer<QWidget> m_transcript;
    QPointer<QWidget> m_hint;
};

// Whether the room is embedded is a matter of where it is shown, not of the selection, so the
// caller passes it separately.
ChatRoomArgs ChatRoomArgs::of(const ChatSelection& selection, bool embedded) {
    return ChatRoomArgs{selection.sessionId, selection.name, selection.isAgent, selection.isGroup, selection.peerId,
                        embedded, selection.draft, selection.initialMessageId};
}

// The order matters here: providers are read first, widgets join the column from top to bottom,
// and the listeners come after the input bar and the mention controller, which their handlers use.
// The calls at the end catch up with state that was there before listening began.
ChatRoomPage::ChatRoomPage(ProviderContainer& container, ChatRoomArgs args, QWidget* parent)
    : ConsumerWidget(container, parent), m_args(std::move(args)), m_text(std::make_unique<MentionTextEditingController>()) {
    setObjectName(QStringLiteral("chatRoomPage"));
    setAcceptDrops(true);
    // The timeline first: its newest page is read on the database worker while the widgets below
    // are built, so it is usually there for the room's first frame.
    (void)container.read(messageProvider(m_args.sessionId));
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    // Read before the room marks the chat read, so the first unread message can still be found.
    m_entryWatermark = readRoomEntryWatermark(*container.read(chatCursorRepositoryProvider), m_args.sessionId);
    m_compose = std::make_unique<ChatComposeActions>(*this);

    const QString stored = *container.read(chatComposerTextDraftProvider(m_args.sessionId));
    // The text saved for this chat and the one that came with the route are merged, and the result
    // is written back only when it differs from what was stored.
    const QString opening = mergeRouteDraft(stored, m_args.draft);
    if (!opening.isEmpty()) m_text->setText(opening);
    if (opening != stored) container.set(chatComposerTextDraftProvider(m_args.sessionId), opening);
    // Connected after the opening text is set, so restoring a draft is not reported to the peer as
    // typing.
    connect(m_text.get(), &MentionTextEditingController::changed, this, &ChatRoomPage::onTextChanged);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Shared by the callbacks below, which are stored in widgets and detached tasks and may run
    // when the page is already gone.
    QPointer<ChatRoomPage> self = this;
    m_header = new ChatRoomHeader(
        !m_args.embedded,
        [self] {
            if (!self) return;
            const std::shared_ptr<AppRouter> router = *self->container().read(appRouterProvider);
            if (!router) return;
            // A room opened without a page beneath it has nothing to pop, so back leads to the
            // chat list route instead.
            if (router->canPop()) router->pop();
            else router->go(QStringLiteral("/chat"));
        },
        [self] {
            // m_launcher is created further down because it needs the header's more button; this
            // callback reads it only when it is clicked.
            if (self) fireAndForget(self->m_launcher->open(), QStringLiteral("room_launcher"));
        },
        this);
    m_column->addWidget(m_header);
    // A group has no single peer, and a direct chat may not know its peer yet. Both give an empty
    // string, and then no activity line is made.
    const QString linePeer = m_args.isGroup ? QString() : m_args.peerId.value_or(QString());
    if (const AgentActivityLineBuilder line = *container.read(agentActivityLineBuilderProvider); line && !linePeer.isEmpty()) {
        QPointer<ChatRoomHeader> header = m_header;
        m_header->setActivityLine(line(container, linePeer, [header](bool showing) {
            if (header) header->setActivityLineShowing(showing);
        }, m_header));
    }
    m_launcher = new ConversationLauncherEntry(
        container,
        {m_args.sessionId, m_args.name, m_args.isGroup, m_args.isAgent, m_args.peerId.value_or(QString()),
         [self](const QString& messageId) {
             if (self && self->m_transcript) self->m_transcript->jumpToMessage(messageId);
         }},
        m_header->moreButton());

    // The slot holds the banner's place in the column while it is empty, so a banner set later
    // still appears right under the header.
    m_bannerSlot = new QWidget(this);
    m_bannerSlot->setObjectName(QStringLiteral("chatBannerSlot"));
    auto* bannerLayout = new QVBoxLayout(m_bannerSlot);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    m_bannerSlot->hide();
    m_column->addWidget(m_bannerSlot);
    if (m_args.isGroup) setBanner(makeRoomAnnouncementBanner(container, m_args.sessionId, this));

    m_area = new TranscriptArea(this);
    m_area->setObjectName(QStringLiteral("chatTranscriptArea"));
    // The only stretch factor in the column: the transcript takes all the height that the other
    // parts leave.
    m_column->addWidget(m_area, 1);

    m_cardsHolder = new QWidget(this);
    m_cards = new QVBoxLayout(m_cardsHolder);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(0);
    m_cardsHolder->hide();
    m_column->addWidget(m_cardsHolder);

    m_stripsHolder = new QWidget(this);
    m_strips = new QVBoxLayout(m_stripsHolder);
    m_strips->setContentsMargins(0, 0, 0, 0);
    m_strips->setSpacing(0);
    m_stripsHolder->hide();
    m_column->addWidget(m_stripsHolder);

    // The chat's name and peer are fetched through a callback when the controller needs them, and
    // a closed page answers with an empty description.
    m_selection = new RoomSelectionController(container, m_args.sessionId, this, [self]() -> RoomSelectionChat {
        if (!self) return {};
        return {self->m_args.name, self->m_args.isGroup ? QString() : self->m_args.peerId.value_or(QString()),
                self->m_args.isGroup};
    });
    connect(m_selection, &RoomSelectionController::changed, this, &ChatRoomPage::onSelectionChanged);

    DesktopInputBarCallbacks callbacks;
    callbacks.onSend = [self] {
        if (self) self->sendMessage();
    };
    callbacks.onPickImage = [self] {
        if (self) fireAndForget(self->m_compose->pickAndSendImageDesktop(), QStringLiteral("room_pick_image"));
    };
    callbacks.onPickFile = [self] {
        if (self) fireAndForget(self->m_compose->pickAndSendFileDesktop(), QStringLiteral("room_pick_file"));
    };
    callbacks.onPasteImage = [self]() -> QCoro::Task<bool> {
        // A Task must be returned even when the page is gone, so an immediately invoked coroutine
        // supplies one that yields false. It captures nothing, which lets the temporary lambda die
        // before the task is awaited.
        if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
        return self->m_compose->pasteClipboardImage();
    };
    callbacks.onSendSticker = [self](const QString& pack, const QString& sticker) {
        if (self) self->sendStickerById(pack, sticker);
    };
    callbacks.onSendCollectedSticker = [self](const QString& file) {
        if (!self) return;
        // A collected sticker is just a file on disk, so it goes out through the image path,
        // without a caption.
        fireAndForget(self->m_compose->sendImageFromFile(PickedFileHandle{file, QFileInfo(file).fileName()}, false,
                                                         CaptionContent::text(std::nullopt)),
                      QStringLiteral("room_collected_sticker"));
    };
    callbacks.collectedStickers = [self]() -> QStringList {
        QStringList files;
        if (!self) return files;
        for (const DownloadItem& item : *self->container().read(sortedCollectedStickersProvider)) files.append(item.localPath);
        return files;
    };
    callbacks.onManageStickers = [self] {
        if (!self) return;
        // The filter is set before the switch, so the downloads page opens on the stickers.
        self->container().set(downloadFilterProvider, DownloadCategory::sticker);
        desktopSwitchToDownloads(self->container());
    };
    callbacks.onOpenQuickPhrases = [self](QPointF anchor) {
        if (!self) return;
        QuickCommandPopoverInputs inputs;
        inputs.context = self;
        inputs.container = &self->container();
        // The same key that messages are addressed to: the session for a group, the peer for a
        // direct chat.
        inputs.conversationKey = self->recipientId();
        inputs.anchor = anchor;
        inputs.fill = [self](const QString& text) {
            if (!self) return;
            // The phrase goes in at the cursor and keeps what is already typed; the popover had
            // the focus, so it is given back to the field.
            insertGlyphAtCursor(*self->m_text, text);
            if (self->m_inputBar) self->m_inputBar->field()->setFocus();
        };
        inputs.send = [self](const QString& text) {
            if (self) self->sendCommandText(text);
        };
        inputs.peerIsAgent = self->peerIsAgent();
        fireAndForget(showQuickCommandPopover(std::move(inputs)), QStringLiteral("room_quick_phrases"));
    };
    callbacks.onStop = [self] {
        if (self) self->sendStop();
    };
    callbacks.onSendOriginalChanged = [self](bool original) {
        // renderNow() hands the value back to the input bar. Should the bar report it again, the
        // equality test ends the round trip here.
        if (!self || self->m_sendOriginal == original) return;
        self->m_sendOriginal = original;
        self->renderNow();
    };
    callbacks.onCaptureScreenshot = [self] {
        if (!self) return;
        fireAndForget(captureScreenshotFrom(QPointer<QWidget>(self.data()), self->container()), QStringLiteral("room_screenshot"));
    };
    // The source can be absent, and the label callback is then left unset.
    if (const SnapHotkeyLabelSource label = *container.read(snapHotkeyLabelSourceProvider)) callbacks.screenshotHotkeyLabel = label;
    // The callbacks are moved into the bar, so each of them has to be filled in before this line.
    m_inputBar = new DesktopInputBar(container, *m_text, std::move(callbacks), this);
    m_inputBar->heightHandle()->setVisible(m_args.embedded);
    m_column->addWidget(m_inputBar);

    MentionOverlayInputs mention;
    mention.container = &container;
    // Binding and composer box belong to the input bar, which therefore has to exist before the
    // mention controller.
    mention.binding = m_inputBar->binding();
    mention.composerBox = m_inputBar->composerBox();
    mention.chatId = m_args.sessionId;
    // Mentions need other members to choose from and are offered in groups only, while slash
    // commands work in both kinds of chat.
    mention.mentionEnabled = m_args.isGroup;
    mention.slashEnabled = true;
    m_mention = new MentionOverlayController(mention, this);

    m_dropOverlay = new RoomDropOverlay(this);
    m_dropOverlay->hide();

    // Start-up that waits for the page to be shown once.
    roomNextTurn(this, [self] {
        if (!self) return;
        // These run a turn later, so a page that is destroyed straight after construction never
        // becomes the active chat and starts no friend list request.
        self->primeSlashPicker();
        self->setActiveChat();
        self->resyncPeerStanding();
    });
    // The listeners capture the bare page, which relies on the page itself holding their
    // subscriptions.
    m_timeline = container.listen(messageProvider(m_args.sessionId), [this](auto&&) { onTimelineChanged(); });
    m_oneShotDraft = container.listen(chatComposerDraftProvider(m_args.sessionId), [this](auto&&) { takeOneShotDraft(); });
    m_replyDraft = container.listen(chatReplyDraftProvider(m_args.sessionId), [this](auto&& reply) {
        // Cancelling a reply also lands here, with no message, and must not pull the focus into
        // the composer.
        if (!*reply) return;
        QPointer<ChatRoomPage> page = this;
        roomNextTurn(this, [page] {
            if (page && page->m_inputBar && page->m_inputBar->isVisible()) page->m_inputBar->field()->setFocus();
        });
    });
    setWallpaper(ChatWallpaperCanvas::forChat(container, m_args.sessionId));
    setHeaderIcon(new ChatEncryptionIcon(container, m_args.sessionId, m_args.peerId, m_args.isGroup, m_args.isAgent));
    // The listeners above report later changes. A timeline that was seeded already, or a draft
    // left before the page opened, has to be picked up by hand.
    onTimelineChanged();
    takeOneShotDraft();
    renderNow();
}

ChatRoomPage::~ChatRoomPage() {
    // Killed before anything else, so a coroutine that resumes during or after the tear-down finds
    // the token dead and leaves the page alone.
    m_alive.kill();
    clearActiveChat();
    if (m_mention) m_mention->dispose();
}

// ---- start-up and tear-down -----------------------------------------------------------------

void ChatRoomPage::onTimelineChanged() {
    MessageNotifier& timeline = container().read(messageProvider(m_args.sessionId));
    // The hint exists in a chat with oneself only, and it comes and goes with every change, unlike
    // the one-time work below.
    if (m_selfHint) m_selfHint->setVisible(timeline.state().items.isEmpty());
    // Everything past this line happens once, on the first change that finds the timeline seeded.
    // Until then there is no transcript, which is why other methods test m_transcript for null.
    if (m_seeded || !timeline.state().seeded) return;
    m_seeded = true;
    buildTranscript();
    QPointer<ChatRoomPage> self = this;
    roomNextTurn(this, [self] {
        if (!self) return;
        ProviderContainer& container = self->container();
        // The chat is marked read here, after the constructor has already started reading the old
        // watermark. In the opposite order the first unread message could no longer be told apart.
        fireAndForget(container.read(chatListProvider).markChatRead(self->m_args.sessionId),
                      QStringLiteral("room_mark_read"));
        if (self->m_transcript && self->m_entryWatermark) {
            // Moved into a local and cleared from the member before use, since the task can be
            // consumed just once.
            auto watermark = std::move(*self->m_entryWatermark);
            self->m_entryWatermark.reset();
            fireAndForget(self->m_transcript->locateFirstUnreadOnEntry(std::move(watermark)),
                          QStringLiteral("room_first_unread"));
        }
    });
}

// Called from onTimelineChanged, after the constructor has created m_selection and m_mention, so
// the callbacks below can count on both.
void ChatRoomPage::buildTranscript() {
    QPointer<ChatRoomPage> self = this;
    ChatTranscriptOptions options;
    options.sessionId = m_args.sessionId;
    options.isGroup = m_args.isGroup;
    options.peerId = m_args.peerId;
    // The setting concerns direct chats; a group shows its avatars regardless, because they tell
    // the senders apart.
    options.hideAvatars = !m_args.isGroup && container().read(hideDirectAvatarsProvider).state();
    options.initialMessageId = m_args.initialMessageId.value_or(QString());
    options.onReeditRecalled = [self](const Message& message) {
        if (self) self->reeditRecalled(message);
    };
    options.onAvatarMention = [self](const QString& userId, const QString& displayName) {
        if (self && self->m_mention) self->m_mention->mentionFromAvatar(userId, displayName);
    };
    options.onDelete = [self](QString messageId) {
        if (self) self->m_selection->deleteSingle(messageId);
    };
    options.onEnterSelection = [self](QString rowKey) {
        if (self) self->m_selection->enterSelection(rowKey);
    };
    m_transcript = new ChatTranscript(container(), std::move(options), m_area);
    // The transcript keeps no selection of its own. It asks these functions for the current state,
    // and onSelectionChanged tells it when to ask again.
    m_transcript->setSelectionHook(TranscriptSelectionHook{
        [self] { return self && self->m_selection->active(); },
        [self](const QString& rowKey) { return self && self->m_selection->isSelected(rowKey); },
        [self](const QString& rowKey) {
            if (self) self->m_selection->toggleSelected(rowKey);
        },
    });
    // The hint belongs to a chat with oneself, and it starts hidden if messages are already there.
    if (isSelfChat()) {
        m_selfHint = new RoomSelfChatHint(m_area);
        m_selfHint->setVisible(container().read(messageProvider(m_args.sessionId)).state().items.isEmpty());
    }
    // The rows lie over the chat's wallpaper, which paints the background.
    m_transcript->list()->viewport()->setAutoFillBackground(false);
    m_transcript->list()->setFrameShape(QFrame::NoFrame);
    // The wallpaper was usually set before the transcript existed, and the page keeps no pointer
    // to it, so it is found by the object name that setWallpaper gives it. None found means a null
    // layer, which the area accepts.
    m_area->setLayers(m_area->findChild<QWidget*>(QStringLiteral("chatWallpaper"), Qt::FindDirectChildrenOnly),
                      m_transcript, m_selfHint);
    m_transcript->show();
    // A target set by reopen() before the transcript existed is served here, since it was stored
    // in m_args.
    if (m_args.initialMessageId) m_transcript->scheduleJumpToInitial(*m_args.initialMessageId);
}

// Applies new route arguments to a room that is already open, without rebuilding it.
void ChatRoomPage::reopen(const std::optional<QString>& draft, const std::optional<QString>& initialMessageId) {
    // Compared with the last target, so opening the room again for the same message does not
    // scroll the user back to it.
    if (initialMessageId && initialMessageId != m_args.initialMessageId) {
        m_args.initialMessageId = initialMessageId;
        if (m_transcript) m_transcript->scheduleJumpToInitial(*initialMessageId);
    }
    if (draft && !draft->isEmpty() && draft != m_args.draft) {
        m_args.draft = draft;
        // Merged with the text now in the composer, not with the stored draft, so that what the
        // user has typed since takes part. The composer is touched only when the result differs.
        const QString merged = mergeRouteDraft(m_text->text(), draft);
        if (merged != m_text->text()) putIntoComposer(merged);
    }
}

void ChatRoomPage::setActiveChat() {
    container().set(activeChatProvider, std::optional<QString>(m_args.sessionId));
    // Remembers that this page did claim the active chat; a page destroyed earlier has nothing to
    // give back.
    m_activeSet = true;
}

void ChatRoomPage::clearActiveChat() {
    // Only while it still names this chat: a chat opened meanwhile has made itself active and
    // stays so.
    if (!m_activeSet || container().isDisposed()) return;
    if (*container().read(activeChatProvider) == m_args.sessionId) container().set(activeChatProvider, std::optional<QString>());
}

// Decides when render() may say that the peer is gone. Until m_standingResolved is true no such
// banner appears.
void ChatRoomPage::resyncPeerStanding() {
    const QString peer = m_args.peerId.value_or(QString());
    if (m_args.isGroup || peer.isEmpty()) {
        m_standingResolved = true;
        renderNow();
        return;
    }
    const std::optional<QList<Friendship>> friends = container().read(friendsProvider).friends();
    // Being found in the list at hand is proof enough, even if that list is old, and saves a
    // request. Only a missing peer calls for a reload.
    if (friends && std::any_of(friends->begin(), friends->end(), [&peer](const Friendship& f) { return f.id == peer; })) {
        m_standingResolved = true;
        renderNow();
        return;
    }
    // The banner waits for a fresh friend list: a stale one must not call a friend gone.
    const AliveToken alive = m_alive.token();
    QPointer<ChatRoomPage> self = this;
    // Everything the coroutine needs is passed as a parameter and copied into its frame. Captures
    // would live in the lambda object, which is destroyed when this function returns, while the
    // load is still pending.
    auto reload = [](ProviderContainer* container, AliveToken alive, QPointer<ChatRoomPage> page) -> QCoro::Task<void> {
        auto loading = container->read(friendsProvider).load();
        co_await std::move(loading);
        if (!alive || !page) co_return;
        page->m_standingResolved = true;
        page->renderNow();
    };
    fireAndForget(reload(&container(), alive, self), QStringLiteral("room_peer_standing"));
}

void ChatRoomPage::primeSlashPicker() {
    // Prepared when the room opens, so the picker has commands, recents and pins to show at the
    // first slash.
    container().read(quickCommandsProvider).seedIfNeeded(defaultQuickCommands());
    container().read(slashRecentsProvider).ensureLoaded();
    container().read(slashPinsProvider).ensureLoaded();
}

// ---- the composer -----------------------------------------------------------------------------

void ChatRoomPage::onTextChanged() {
    const QString text = m_text->text();
    // Spaces alone do not announce typing, and neither does the emptied composer after a send. The
    // link preview below hears of every change, so that it can also follow a removed address.
    if (!text.trimmed().isEmpty()) sendTyping();
    container().read(linkPreviewDraftProvider(m_args.sessionId)).onTextChanged(text);
}

void ChatRoomPage::takeOneShotDraft() {
    const auto& provider = chatComposerDraftProvider(m_args.sessionId);
    const std::optional<QString> text = *container().read(provider);
    if (!text || text->isEmpty()) return;
    // Cleared before it is used, so a draft is taken once. Setting the provider can call this
    // method again through the listener, and that inner call finds nothing and returns.
    container().set(provider, std::optional<QString>());
    putIntoComposer(*text);
}

void ChatRoomPage::putIntoComposer(const QString& text) {
    m_text->setText(text);
    // isVisibleTo asks whether the bar would show if the page did, so a draft taken in the
    // constructor, before the page is on screen, still focuses the field.
    if (m_inputBar && m_inputBar->isVisibleTo(this)) m_inputBar->field()->setFocus();
}

// An empty result means a direct chat whose peer is unknown. The send methods answer it with an
// error snack, and sendTyping sends nothing.
QString ChatRoomPage::recipientId() const {
    return m_args.isGroup ? m_args.sessionId : m_args.peerId.value_or(QString());
}

std::optional<QString> ChatRoomPage::composeToId() const {
    const QString to = recipientId();
    return to.isEmpty() ? std::nullopt : std::optional<QString>(to);
}

QString ChatRoomPage::composeChatType() const {
    return m_args.isGroup ? QStringLiteral("group") : QStringLiteral("direct");
}

void ChatRoomPage::composeScrollToBottom() {
    if (m_transcript) m_transcript->scrollToBottom();
}

// An unknown peer never counts as oneself, even when the current user id is empty too.
bool ChatRoomPage::isSelfChat() const {
    const QString self = *container().read(currentUserIdProvider);
    return !m_args.isGroup && m_args.peerId && !m_args.peerId->isEmpty() && *m_args.peerId == self;
}

void ChatRoomPage::sendTyping() {
    const qint64 now = (*container().read(schedulerProvider))->clock().nowMs();
    // Keystrokes inside the interval are dropped: after a report at 10000 ms, the next can leave
    // no sooner than 10000 plus the interval. The first keystroke has no earlier report and
    // passes.
    if (m_lastTypingReport && now - *m_lastTypingReport < kTypingReportIntervalMs) return;
    m_lastTypingReport = now;
    const QString to = recipientId();
    if (to.isEmpty()) return;
    Envelope envelope;
    envelope.version = QStringLiteral("2");
    envelope.event = QStringLiteral("typing.update");
    envelope.traceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The time that was checked against the interval is also the time stamped on the report.
    envelope.emittedAt = now;
    envelope.chatId = m_args.sessionId;
    envelope.to = ChatRef{to, composeChatType()};
    envelope.payload = JsonValue(Json{{"is_typing", true}});
    // A lost typing report only shortens the peer's indicator.
    if (const std::shared_ptr<TimelineUplink> uplink = *container().read(timelineUplinkProvider)) (void)uplink->send(envelope);
}

void ChatRoomPage::messageLeft() {
    // The message ends the peer's typing line for this user, so the next keystroke announces typing
    // again instead of waiting out the interval of the report before the message.
    m_lastTypingReport.reset();
}

void ChatRoomPage::recordSlashUse(const QString& text) {
    // Text without a leading command leaves the recents as they are.
    if (const std::optional<QString> command = leadingSlashCommand(text))
        container().read(slashRecentsProvider).record(*command, (*container().read(schedulerProvider))->clock().nowMs());
}

// Checks run from the most to the least decisive: a missing recipient stops everything, staged
// files take the typed text as their caption, and only then does an empty composer end the call.
// Nothing is cleared before these checks pass, so a refused send keeps the text.
void ChatRoomPage::sendMessage() {
    const QString to = recipientId();
    if (to.isEmpty()) {
        showSnack(activeAppLocalizations().chatPeerInfoMissing(), AppSnackType::error);
        return;
    }
    const QList<PickedFileHandle> staged = *container().read(chatComposerAttachmentDraftProvider(m_args.sessionId));
    if (!staged.isEmpty()) {
        sendStagedAttachments(staged);
        return;
    }
    const std::optional<ComposerMessageBody> body = composerMessageBody(*m_text);
    if (!body) return;
    const QString text = m_text->text();
    recordSlashUse(text);
    const std::shared_ptr<const UrlAutolinkSyntax> urls = *container().read(linkPreviewUrlSyntaxProvider);
    const bool hasUrl = urls && urls->firstUrlIn(text).has_value();
    // Resolving starts now, before the composer is emptied, because the empty text is reported to
    // the same preview draft. The task sits in a shared pointer since std::function needs a
    // copyable callable and a Task can only be moved.
    auto pending = std::make_shared<QCoro::Task<std::optional<LinkPreviewFragment>>>(
        container().read(linkPreviewDraftProvider(m_args.sessionId)).resolveForSend(text));
    MessageNotifier::LinkPreviewSource preview;
    // Left empty for text without an address, which is how the plain path below is kept free of
    // preview work.
    if (hasUrl) preview = [pending] { return awaitRoomLinkPreview(pending); };

    // Body and text were copied above. From here on the field is free for the next message while
    // this one is still being sent.
    m_text->setText(QString());
    m_mention->closePicker();
    messageLeft();

    MessageNotifier& timeline = container().read(messageProvider(m_args.sessionId));
    const QString type = composeChatType();
    // Mentions need the fragments as they were composed. An address without mentions is wrapped in
    // a single text fragment, so the message can carry a preview as well. Anything else takes the
    // shorter text call.
    if (body->hasMentions()) {
        fireAndForget(timeline.sendComposed(body->fragments, body->mentions, to, type, std::move(preview)),
                      QStringLiteral("room_send_composed"));
    } else if (hasUrl) {
        fireAndForget(timeline.sendComposed({TextFragment{body->text}}, {}, to, type, std::move(preview)),
                      QStringLiteral("room_send_composed"));
    } else {
        fireAndForget(timeline.sendText(body->text, to, type), QStringLiteral("room_send_text"));
    }
    composeScrollToBottom();
}

void ChatRoomPage::sendStagedAttachments(const QList<PickedFileHandle>& files) {
    // Without mentions the raw text becomes the caption. An empty composer gives no body, and the
    // check for mentions is then skipped.
    const std::optional<ComposerMessageBody> body = composerMessageBody(*m_text);
    const CaptionContent caption = body && body->hasMentions() ? CaptionContent::composed(body->fragments, body->mentions)
                                                               : CaptionContent::text(m_text->text());
    // The composer is emptied only when its text really travels with the files.
    if (caption.isNotEmpty()) {
        m_text->setText(QString());
        m_mention->closePicker();
    }
    // Copied first, because the choice is reset below, before the files are handed over. It holds
    // for one send only.
    const bool original = m_sendOriginal;
    messageLeft();
    // The staged list is emptied before the upload starts, so pressing send again cannot send the
    // same files twice.
    container().set(chatComposerAttachmentDraftProvider(m_args.sessionId), QList<PickedFileHandle>());
    m_sendOriginal = false;
    // Carries the reset choice to the input bar, which shows it through its state.
    renderNow();
    fireAndForget(m_compose->handleDroppedFiles(files, caption, original), QStringLiteral("room_send_staged"));
}

void ChatRoomPage::sendStickerById(const QString& packId, const QString& stickerId) {
    const QString to = recipientId();
    if (to.isEmpty()) {
        showSnack(activeAppLocalizations().chatPeerInfoMissing(), AppSnackType::error);
        return;
    }
    // A sticker leaves the composer's text alone, yet it is a message too, so typing may be
    // announced again at once.
    messageLeft();
    MessageNotifier& timeline = container().read(messageProvider(m_args.sessionId));
    fireAndForget(timeline.sendSticker(packId, stickerId, to, composeChatType()), QStringLiteral("room_send_sticker"));
    composeScrollToBottom();
}

// Sends a ready text from the quick phrases or the stop button as plain text. Whatever stands in
// the composer is neither sent nor cleared.
void ChatRoomPage::sendCommandText(const QString& text) {
    const QString to = recipientId();
    if (to.isEmpty()) {
        showSnack(activeAppLocalizations().chatPeerInfoMissing(), AppSnackType::error);
        return;
    }
    recordSlashUse(text);
    MessageNotifier& timeline = container().read(messageProvider(m_args.sessionId));
    fireAndForget(timeline.sendText(text, to, composeChatType()), QStringLiteral("room_send_command"));
    composeScrollToBottom();
}

// Stopping is an ordinary message with a fixed text, so it passes the same recipient check and
// goes through recordSlashUse as well.
void ChatRoomPage::sendStop() { sendCommandText(QStringLiteral("/stop")); }

void ChatRoomPage::reeditRecalled(const Message& message) {
    const std::optional<QString> text = recallNoticeText(message);
    if (!text || text->isEmpty()) return;
    // The text takes the route of a one-shot draft: the listener on this provider calls
    // takeOneShotDraft, which puts it into the composer, replacing what was there, and clears the
    // provider.
    container().set(chatComposerDraftProvider(m_args.sessionId), text);
}

void ChatRoomPage::dropEntries(const QList<PickedFileHandle>& entries) {
    if (entries.isEmpty()) return;
    // Files can be staged straight away, while folders first have to be zipped, which takes a
    // detached task. A mixed drop does both.
    const DroppedEntries split = ChatComposeActions::partitionDroppedEntries(entries);
    const PageContext page{this, QPointer<QObject>(this)};
    if (!split.files.isEmpty()) stageAttachmentsWithNotice(container(), page, m_args.sessionId, split.files);
    if (!split.folders.isEmpty())
        fireAndForget(zipAndStageFolders(container(), page, m_args.sessionId, split.folders), QStringLiteral("room_zip_drop"));
}

// ---- delete chat history ----------------------------------------------------------------------

QCoro::Task<void> ChatRoomPage::clearHistory() {
    const AppLocalizations& l10n = activeAppLocalizations();
    // Taken before the first wait, because the page can be closed while the dialog is open or the
    // messages are being deleted.
    const AliveToken alive = m_alive.token();
    AppConfirmDialogOptions options;
    options.title = l10n.chatClearHistoryConfirmTitle();
    options.message = l10n.chatClearHistoryConfirmBody();
    options.confirmLabel = l10n.chatClearHistory();
    options.destructive = true;
    auto confirming = showAppConfirmDialog(this, std::move(options));
    const bool confirmed = co_await std::move(confirming);
    // A confirmation that arrives after the page died is dropped, since the members read next
    // would be gone.
    if (!confirmed || !alive) co_return;

    ProviderContainer* owner = &container();
    // Copies for the steps after the waits, where the page and its m_args may no longer exist.
    const QString sessionId = m_args.sessionId;
    const bool embedded = m_args.embedded;
    std::exception_ptr failure;
    try {
        auto clearing = owner->read(messageProvider(sessionId)).clearAll();
        co_await std::move(clearing);
    } catch (...) {
        // The error is kept and handled after the handler; a null pointer afterwards means that
        // the deletion went through.
        failure = std::current_exception();
    }
    // The chat stays selected and listed when its messages could not all be deleted.
    if (failure) {
        if (alive) showSnack(humanError(failure), AppSnackType::error);
        co_return;
    }
    // Only the container is checked here. When the page was closed during the deletion, the
    // emptied chat is still hidden from the list.
    if (owner->isDisposed()) co_return;
    auto hiding = owner->read(chatListProvider).hideChat(sessionId);
    co_await std::move(hiding);
    // Snack and navigation do need the page, so both checks apply from here on.
    if (!alive || owner->isDisposed()) co_return;
    showSnack(l10n.chatHistoryCleared(), AppSnackType::success);
    if (embedded) {
        // An embedded room has no route of its own, so it is closed by emptying the selection. A
        // room on its own route is popped, or replaced by the chat list when nothing lies beneath
        // it.
        owner->set(selectedChatProvider, ChatSelectionRef());
    } else if (const std::shared_ptr<AppRouter> router = *owner->read(appRouterProvider)) {
        if (router->canPop()) router->pop();
        else router->go(QStringLiteral("/chat"));
    }
}

// ---- selection --------------------------------------------------------------------------------

void ChatRoomPage::onSelectionChanged() {
    // The selection can change only what is already built: before the timeline is seeded there is
    // no transcript to tell.
    if (m_transcript) m_transcript->selectionChanged();
    renderNow();
}

// ---- build ------------------------------------------------------------------------------------

bool ChatRoomPage::peerIsAgent() {
    if (m_args.isGroup || !m_args.peerId || m_args.peerId->isEmpty()) return false;
    const AsyncValue<UserProfile> profile = watch(userProfileProvider(*m_args.peerId));
    // A loaded profile decides. Until then the cached one stands in, so the answer does not flip
    // while loading, and with neither the peer counts as no agent.
    if (profile.hasValue()) return profile.value().isAgent();
    const std::optional<UserProfile> cached = (*container().read(userCacheProvider))->peekProfile(*m_args.peerId);
    return cached && cached->isAgent();
}

bool ChatRoomPage::ownerAgentComposer(const QString& selfId) {
    // An empty user id owns nothing, so the owner's controls stay off until the current user is
    // known.
    if (m_args.isGroup || !m_args.peerId || m_args.peerId->isEmpty() || selfId.isEmpty()) return false;
    const AsyncValue<UserProfile> profile = watch(userProfileProvider(*m_args.peerId));
    if (profile.hasValue()) return profile.value().isMyAgent(selfId);
    const std::optional<UserProfile> cached = (*container().read(userCacheProvider))->peekProfile(*m_args.peerId);
    return cached && cached->isMyAgent(selfId);
}

// Brings the whole page in line with the watched providers. The standing and the reach are
// computed first because the strips and the bottom bar depend on them, and the header comes before
// the composer, which takes over its title.
void ChatRoomPage::render() {
    const QString selfId = *watch(currentUserIdProvider);
    const bool selfChat = !m_args.isGroup && m_args.peerId && !m_args.peerId->isEmpty() && *m_args.peerId == selfId;
    const QString peer = m_args.peerId.value_or(QString());

    const bool groupGone = m_args.isGroup && *watch(conversationGoneProvider(m_args.sessionId));
    const std::optional<QList<Friendship>> friends = watch(friendsProvider).friends();
    m_peerGone.reset();
    // The verdict needs a settled standing, a direct chat with a known peer other than oneself,
    // and a loaded friend list that lacks the peer. If one of these is missing, the peer counts as
    // present.
    if (m_standingResolved && !m_args.isGroup && !peer.isEmpty() && !selfChat && friends &&
        std::none_of(friends->begin(), friends->end(), [&peer](const Friendship& f) { return f.id == peer; })) {
        // From the most to the least specific: an agent is reported as such without asking about
        // its account, then a deleted account, and otherwise the friendship is what ended.
        if (m_args.isAgent) m_peerGone = PeerGone::agent;
        else if (*watch(userGoneProvider(peer))) m_peerGone = PeerGone::account;
        else m_peerGone = PeerGone::notFriend;
    }
    m_available = !groupGone && !m_peerGone;

    const bool directAgent = !m_args.isGroup && m_args.isAgent && !peer.isEmpty();
    // Only a direct chat with an agent can be held up by its reach. Any other chat counts as ready
    // and leaves the presence unwatched here.
    m_reach = directAgent ? agentReachOf(true, watch(presenceProvider(peer)).state(),
                                         watch(recentlyPairedAgentsProvider).state().contains(peer))
                          : AgentReach::ready;

    const QString title = renderHeader(selfChat, selfId);
    renderPermissionCards();
    if (!m_args.isGroup) {
        const bool hideAvatars = watch(hideDirectAvatarsProvider).state();
        // Passed on at each render, so a change of the setting reaches a transcript that was built
        // with the old value.
        if (m_transcript) m_transcript->setHideAvatars(hideAvatars);
    }

    const AppLocalizations& l10n = activeAppLocalizations();
    QString standing;
    bool withClear = false;
    if (groupGone) {
        standing = l10n.chatGroupGoneBanner();
    } else if (m_peerGone) {
        standing = peerGoneText(l10n, *m_peerGone);
        // Clearing the history is offered for a lost peer but not for a lost group.
        withClear = true;
    }
    // The banner is rebuilt only when its text changes, so an unrelated render does not destroy a
    // button the user is about to press.
    if (standing != m_standingText) {
        m_standingText = standing;
        delete m_standing;
        m_standing = nullptr;
        if (!standing.isEmpty()) {
            QPointer<ChatRoomPage> self = this;
            m_standing = new ChatStandingBanner(standing, l10n.chatClearHistory(),
                                                withClear ? std::function<void()>([self] {
                                                    if (self) fireAndForget(self->clearHistory(), QStringLiteral("room_clear_history"));
                                                })
                                                          : std::function<void()>(),
                                                this);
            // Inserted by the position of the strips rather than appended, which would put it
            // below the composer.
            m_column->insertWidget(m_column->indexOf(m_stripsHolder), m_standing);
        }
    }

    const bool selecting = m_selection->active();
    // Neither selection mode nor a chat that cannot be written to has use for a reply or a
    // preview, so both strips go away.
    renderStrips(!selecting && m_available);
    renderBottom(m_available);

    DesktopInputBarState state;
    state.chatId = m_args.sessionId;
    // The composer names the chat as its header does, so a rename or a remark reaches both.
    state.hintText = l10n.chatComposerSendTo(title);
    // Only the agent's owner gets the stop button and the thinking state; for other users the
    // thinking chat id stays unset.
    const bool owner = ownerAgentComposer(selfId);
    if (owner) state.thinkingChatId = m_args.sessionId;
    state.canStop = owner;
    state.sendOriginal = m_sendOriginal;
    // The bar is given a new state only if one of the five fields differs, so frequent renders,
    // such as those from typing or presence, leave it undisturbed.
    if (!(state.chatId == m_inputBar->state().chatId && state.hintText == m_inputBar->state().hintText &&
          state.thinkingChatId == m_inputBar->state().thinkingChatId && state.canStop == m_inputBar->state().canStop &&
          state.sendOriginal == m_inputBar->state().sendOriginal))
        m_inputBar->setState(std::move(state));
}

QString ChatRoomPage::renderHeader(bool selfChat, const QString& selfId) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const QString peer = m_args.peerId.value_or(QString());
    std::optional<ConversationDetails> details;
    // Only a group needs the details, for its member count and nicknames. While they load the
    // title is shown without a count.
    if (m_args.isGroup) {
        const AsyncValue<ConversationDetails> loaded = watch(conversationDetailsProvider(m_args.sessionId));
        if (loaded.hasValue()) details = loaded.value();
    }

    QString title = m_args.name;
    std::optional<int> count;
    if (selfChat) {
        title = l10n.chatSelfChatTitle();
    } else if (!m_args.isGroup) {
        // A chat opened before its row knew the peer is named after the row's peer once it does.
        QString named = peer;
        if (named.isEmpty()) {
            const ChatListRowState row = *watch(chatListRowProvider(m_args.sessionId));
            if (row.chat && row.chat->type == QLatin1String("direct") && row.chat->peer) named = row.chat->peer->id;
        }
        // The display name is watched, so a rename of the peer renders the page again; an empty
        // one keeps the name the room was opened with.
        Watcher watcher{*this};
        const UserDisplay display = watchFriendDisplay(watcher, named);
        if (!display.name.isEmpty()) title = display.name;
    } else if (details) {
        count = int(details->participants.size());
    }
    m_header->setTitle(title, count);

    ChatTypingInputs typing;
    typing.entries = watch(typingStatusProvider).state().entries;
    typing.chatId = m_args.sessionId;
    typing.selfId = selfId;
    typing.nowMs = (*container().read(schedulerProvider))->clock().nowMs();
    typing.isGroup = m_args.isGroup;
    typing.peerIsAgent = !m_args.isGroup && (m_args.isAgent || peerIsAgent());
    typing.agentThinking = typing.peerIsAgent && !peer.isEmpty() && *watch(agentThinkingProvider(m_args.sessionId));
    // Captures the local details by reference, which holds because chatTypingText uses it within
    // this call.
    typing.typistOf = [this, &details](const QString& userId) {
        Watcher watcher{*this};
        const UserDisplay display = watchProfileDisplay(watcher, userId);
        // A member's nickname in the group is offered next to the profile name. Without loaded
        // details, or for someone who is no longer a member, it stays empty.
        const ConversationParticipant* member = details ? details->participant(userId) : nullptr;
        return ChatTypist{effectiveGroupName(member ? member->groupNickname : QString(), display.name), display.isAgent};
    };
    // The first status that applies wins: typing, then a missing local program, online, last seen,
    // and finally none. In a chat with oneself none of them is shown.
    const QString typingText = selfChat ? QString() : chatTypingText(l10n, typing);
    if (!typingText.isEmpty()) {
        m_header->setStatus(ChatRoomHeader::StatusKind::typing, typingText);
    } else if (!m_args.isGroup && !peer.isEmpty() && !selfChat) {
        const Presence presence = watch(presenceProvider(peer)).state();
        if (peerProgramMissing(peer))
            // Its account may be connected, yet nothing on this computer can answer for it: said in
            // the plain style of a last-seen line, without the online dot.
            m_header->setStatus(ChatRoomHeader::StatusKind::lastSeen, l10n.localAgentsStatusNotDetected());
        else if (presence.online) m_header->setStatus(ChatRoomHeader::StatusKind::online, l10n.historySyncOnline());
        else if (presence.lastSeenAt)
            m_header->setStatus(ChatRoomHeader::StatusKind::lastSeen, l10n.presenceLastSeen(formatLastSeen(*presence.lastSeenAt)));
        else m_header->setStatus(ChatRoomHeader::StatusKind::none, QString());
    } else {
        m_header->setStatus(ChatRoomHeader::StatusKind::none, QString());
    }
    // The menu needs a target. In a direct chat without a known peer the button is disabled and
    // gets its generic label.
    const bool moreEnabled = m_args.isGroup || !peer.isEmpty();
    m_header->setMoreEnabled(moreEnabled, moreEnabled ? l10n.agentLauncherEntry() : l10n.commonMore());
    return title;
}

// Empty for a person and for a profile that is neither loaded nor cached, so callers treat both as
// no agent.
QString ChatRoomPage::peerAgentId(const QString& peer) {
    const AsyncValue<UserProfile> profile = watch(userProfileProvider(peer));
    std::optional<UserProfile> known = profile.hasValue() ? std::optional<UserProfile>(profile.value())
                                                          : (*container().read(userCacheProvider))->peekProfile(peer);
    return known && known->isAgent() ? known->agentId : QString();
}

bool ChatRoomPage::peerProgramMissing(const QString& peer) {
    const QString agentId = peerAgentId(peer);
    // The lookup is watched only once an agent id is known, so chats with people do not start one.
    return !agentId.isEmpty() && watch(agentLocalLookupsProvider(agentId))->programMissing;
}

void ChatRoomPage::renderPermissionCards() {
    // Only the requests of this chat's own agent peer: another agent's request shown under the
    // peer's name would ask the user to trust the wrong agent.
    QList<PermissionRequest> requests;
    const QString peer = m_args.peerId.value_or(QString());
    const QList<PermissionRequest> all = *watch(permissionRequestProvider);
    if (!m_args.isGroup && !peer.isEmpty()) {
        const QString agentId = peerAgentId(peer);
        // Without a known agent id no request is shown; an empty id must not be matched against
        // the requests.
        if (!agentId.isEmpty())
            for (const PermissionRequest& request : all)
                if (request.chatId == m_args.sessionId && request.agentId == agentId) requests.append(request);
    }
    QList<QString> ids;
    for (const PermissionRequest& request : std::as_const(requests)) ids.append(request.requestId);
    // The ids are compared in order. The same requests keep their cards, so a render in the middle
    // of a decision does not replace the card being used.
    if (ids == m_cardIds) return;
    m_cardIds = ids;
    // takeAt hands over the layout item, which has to be deleted here, while its widget is a
    // separate object. The card goes with deleteLater because this render may have been set off by
    // a click inside it.
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        if (QWidget* card = item->widget()) card->deleteLater();
        delete item;
    }
    for (const PermissionRequest& request : std::as_const(requests)) {
        auto* card = new PermissionRequestCard(container(), request, m_cardsHolder);
        card->setObjectName(QStringLiteral("perm-card-") + request.requestId);
        m_cards->addWidget(card);
    }
    m_cardsHolder->setVisible(!requests.isEmpty());
}

// Read from the layout, so cards that were taken out and only wait for their deletion are not
// returned.
QList<PermissionRequestCard*> ChatRoomPage::permissionCards() const {
    QList<PermissionRequestCard*> cards;
    for (int i = 0; i < m_cards->count(); ++i)
        if (auto* card = qobject_cast<PermissionRequestCard*>(m_cards->itemAt(i)->widget())) cards.append(card);
    return cards;
}

void ChatRoomPage::renderStrips(bool show) {
    // With show false both values are empty, so the strips are taken down through the same path,
    // while the drafts stay in their providers and return later.
    const std::optional<Message> reply = show ? *watch(chatReplyDraftProvider(m_args.sessionId)) : std::nullopt;
    const std::optional<LinkPreviewFragment> preview =
        show ? watch(linkPreviewDraftProvider(m_args.sessionId)).state() : std::nullopt;
    const std::optional<QString> previewUrl = preview ? std::optional<QString>(preview->url) : std::nullopt;
    // The flag lets the first call through, when an empty reply would equal the empty initial
    // value. Previews are compared by address alone, so two with the same address keep the strip
    // as it is.
    if (m_shownReplySet && reply == m_shownReply && previewUrl == m_shownPreviewUrl) return;
    m_shownReplySet = true;
    m_shownReply = reply;
    m_shownPreviewUrl = previewUrl;
    while (QLayoutItem* item = m_strips->takeAt(0)) {
        // Deferred, because the close button of this very strip may be what led here.
        if (QWidget* strip = item->widget()) strip->deleteLater();
        delete item;
    }
    // The close callbacks capture the container and the chat id instead of the page, and check
    // that the container is still in use.
    ProviderContainer* owner = &container();
    const QString sessionId = m_args.sessionId;
    if (reply) {
        auto* holder = new QWidget(m_stripsHolder);
        holder->setObjectName(QStringLiteral("chatReplyStrip"));
        auto* padding = new QVBoxLayout(holder);
        padding->setContentsMargins(12, 4, 12, 4);
        // A missing sender id is passed as no value, not as an empty id.
        ReplyRef quoted{reply->id, reply->senderId.isEmpty() ? std::nullopt : std::optional<QString>(reply->senderId),
                        reply->senderDisplayName, reply->fragments};
        padding->addWidget(new ReplyQuoteBlock(*owner, std::move(quoted), [owner, sessionId] {
            // Only the draft is cleared. The strip disappears when the page renders again and
            // finds no reply.
            if (!owner->isDisposed()) owner->set(chatReplyDraftProvider(sessionId), std::optional<Message>());
        }));
        m_strips->addWidget(holder);
    }
    if (preview) {
        auto* holder = new QWidget(m_stripsHolder);
        holder->setObjectName(QStringLiteral("chatLinkPreviewStrip"));
        auto* padding = new QVBoxLayout(holder);
        padding->setContentsMargins(12, 4, 12, 4);
        padding->addWidget(new LinkPreviewCard(*owner, *preview, [owner, sessionId] {
            if (!owner->isDisposed()) owner->read(linkPreviewDraftProvider(sessionId)).dismiss();
        }));
        m_strips->addWidget(holder);
    }
    m_stripsHolder->setVisible(reply || preview);
}

// Chooses what stands at the bottom: the selection bar, a strip that says why nothing can be sent,
// or the composer. Exactly one of them is visible afterwards.
void ChatRoomPage::renderBottom(bool available) {
    const bool selecting = m_selection->active();
    if (selecting) {
        if (!m_selectionBar) {
            QPointer<RoomSelectionController> selection = m_selection;
            m_selectionBar = new SelectionBar(
                m_selection->barState(),
                [selection] {
                    if (selection) selection->exitSelection();
                },
                [selection] {
                    if (selection) selection->forwardSelected();
                },
                [selection] {
                    if (selection) selection->deleteSelected();
                },
                this);
            m_column->addWidget(m_selectionBar);
        } else {
            // The bar stays for as long as the selection lasts, and only its state follows the
            // changes.
            m_selectionBar->setState(m_selection->barState());
        }
    } else if (m_selectionBar) {
        // Hidden at once but deleted later, since the click that ended the selection may come from
        // one of its own buttons.
        m_selectionBar->hide();
        m_selectionBar->deleteLater();
        m_selectionBar = nullptr;
    }

    std::optional<ComposerUnavailableReason> reason;
    // A chat that cannot be written to outranks the agent's reach: for a lost agent that is also
    // offline, cannotSend is the reason given.
    if (!available) reason = ComposerUnavailableReason::cannotSend;
    else if (m_reach == AgentReach::connecting) reason = ComposerUnavailableReason::agentConnecting;
    else if (m_reach == AgentReach::offline) reason = ComposerUnavailableReason::agentOffline;
    if (selecting) reason.reset();
    // The strip has a fixed reason, so a move from connecting to offline deletes it and the block
    // below makes a new one; an unchanged reason keeps it.
    if (m_unavailable && (!reason || m_unavailable->reason() != *reason)) {
        delete m_unavailable;
        m_unavailable = nullptr;
    }
    if (reason && !m_unavailable) {
        m_unavailable = new ComposerUnavailableStrip(*reason, this);
        m_column->addWidget(m_unavailable);
    }
    // Hidden rather than destroyed, so a half-written message is still there when the selection
    // ends or the agent comes back.
    m_inputBar->setVisible(!selecting && !reason);
}

// ---- slots ------------------------------------------------------------------------------------

void ChatRoomPage::setBanner(QWidget* banner) {
    // Setting the banner that is already shown does nothing; without this test it would be deleted
    // and then added again.
    if (m_banner == banner) return;
    delete m_banner.data();
    m_banner = banner;
    // The layout gives the banner the slot as its parent, so it is destroyed with the page if it
    // is not replaced earlier.
    if (banner) m_bannerSlot->layout()->addWidget(banner);
    m_bannerSlot->setVisible(banner != nullptr);
}

void ChatRoomPage::setHeaderIcon(QWidget* icon) { m_header->setIcon(icon); }

void ChatRoomPage::setWallpaper(QWidget* wallpaper) {
    // Old wallpapers are found by their object name. One that is set again is spared, so passing
    // the current wallpaper is allowed.
    for (QWidget* old : m_area->findChildren<QWidget*>(QStringLiteral("chatWallpaper"), Qt::FindDirectChildrenOnly))
        if (old != wallpaper) delete old;
    if (wallpaper) {
        // Giving a widget a new parent hides it, hence the explicit show() that follows.
        wallpaper->setParent(m_area);
        wallpaper->setObjectName(QStringLiteral("chatWallpaper"));
        wallpaper->show();
    }
    // Sizes the new wallpaper and moves it behind the transcript, which may not exist yet.
    m_area->setLayers(wallpaper, m_transcript, m_selfHint);
}

// ---- drop target ------------------------------------------------------------------------------

void ChatRoomPage::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData() || !event->mimeData()->hasUrls()) return;
    // Without accepting the enter event the page would get no drop. A drag without addresses, such
    // as plain text, is left alone.
    event->acceptProposedAction();
    m_dragOver = true;
    // Placed again at each drag, because the header's height may have changed since the last
    // resize.
    placeDropOverlay();
    m_dropOverlay->show();
    m_dropOverlay->raise();
}

void ChatRoomPage::dragLeaveEvent(QDragLeaveEvent*) {
    m_dragOver = false;
    m_dropOverlay->hide();
}

void ChatRoomPage::dropEvent(QDropEvent* event) {
    m_dragOver = false;
    // Qt sends no leave event after a drop, so the overlay has to be taken down here as well.
    m_dropOverlay->hide();
    const QList<PickedFileHandle> entries = roomDroppedEntries(event->mimeData());
    // A drop of web addresses alone shows the overlay but yields no files, and it ends here
    // without being accepted.
    if (entries.isEmpty()) return;
    event->acceptProposedAction();
    dropEntries(entries);
}

// Leaves the header uncovered: a page of 800 by 600 with a header 56 high gets an overlay at y 56
// with a height of 544.
void ChatRoomPage::placeDropOverlay() { m_dropOverlay->setGeometry(rect().adjusted(0, m_header->height(), 0, 0)); }

void ChatRoomPage::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    placeDropOverlay();
}

void ChatRoomPage::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    // An embedded room sits on a surface beside other panes, a room of its own on the canvas
    // colour; it shows wherever no child paints.
    painter.fillRect(rect(), m_args.embedded ? palette.surface : palette.canvas);
}

void ChatRoomPage::showSnack(const QString& text, AppSnackType type) {
    // Reached from coroutines after their waits, when the container may already be disposed and
    // must not be read. A missing snack service drops the message silently.
    if (container().isDisposed()) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container().read(appSnackServiceProvider))
        snacks->showAppSnack(this, text, type);
}

}  // namespace ostrel
