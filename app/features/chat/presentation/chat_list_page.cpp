/*
 * Builds the chat list page: a search field over a stack that shows either a virtual list or one
 * placeholder. Text changes and watched providers lead to render, which picks a placeholder, the
 * chat list or search results, and passes rows as ChatListContent to ChatListModel. The model
 * holds ids and small entries, compares new content with old, and tells the list the least that
 * changed. Plain chat content is paced and held back until the first paint, while search results
 * are applied at once. Taps, keys and menu actions read the providers anew when they run.
 */
#include "app/features/chat/presentation/chat_list_page.h"

#include "app/core/widgets/app_icon_names.h"
#include "app/features/chat/presentation/chat_search_rows.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/router/route_pages.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_list_rows.h"
#include "app/features/chat/logic/chat_search.h"
#include "app/features/chat/presentation/chat_list_links.h"
#include "app/features/chat/presentation/chat_list_parts.h"
#include "app/features/chat/presentation/chat_list_tile.h"
#include "app/features/chat/presentation/conversation_detail.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/frame_pacer.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/after_first_paint.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const QString kChatListFooterKey = QStringLiteral("chat-list-footer");
const QString kChatListDeletedEntryKey = QStringLiteral("deleted-chats-entry");
/// A page that is never painted (built in a hidden window) takes its rows after this all the same.
constexpr std::chrono::milliseconds kFirstRowsBound{200};

/// A search hit of the list: the shared hit row, told which message it stands for as rows are
/// reused.
class ChatListSearchHitRow final : public QWidget {
public:
    ChatListSearchHitRow(ProviderContainer& container, std::function<void(const QString&, const QString&)> onTap) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The callback is set once and reads the ids when tapped, so a reused row opens the hit it
        // was last given. Before the first setHit the chat id is empty and a tap does nothing.
        m_row = new ChatSearchMessageRow(container, {}, [this, onTap = std::move(onTap)] {
            if (!m_chatId.isEmpty()) onTap(m_chatId, m_messageId);
        });
        layout->addWidget(m_row);
    }

    void setHit(const QString& chatId, const QString& messageId, ChatSearchRowData data) {
        m_chatId = chatId;
        m_messageId = messageId;
        m_row->setData(std::move(data));
    }

private:
    ChatSearchMessageRow* m_row;
    QString m_chatId;
    QString m_messageId;
};

}  // namespace

namespace ui {

/// A row of the list that is not a chat: footer, deleted entry, search headers, hits, spacer.
struct ChatListEntry {
    // These values are also the row kinds the model gives the virtual list. The tile kind stands
    // for chat rows, which have no ChatListEntry; render never puts it in one.
    enum Kind { tile, footer, deletedEntry, header, hit, spacer };
    Kind kind = footer;
    QString key;
    QString chatId;
    /// Headers: accent. Hits: a file hit. Footer: loading.
    bool flag = false;
    QString title;
    qint64 timeMs = 0;
    QString snippet;
    QString query;
    QString messageId;
    // setContent uses this comparison to find rows to rebind. Being defaulted, it takes in new
    // fields too, so a field that changes often makes its row rebind as often.
    friend bool operator==(const ChatListEntry&, const ChatListEntry&) = default;
};

/// What the list shows: a few rows before the chats, the chats, a few rows after them.
struct ChatListContent {
    QList<ChatListEntry> before;
    /// Ids only: holding the chats themselves would share the state's list, and the chat list
    /// would then copy all of it at the next message instead of moving one row in place.
    QStringList chatIds;
    bool searchMode = false;
    QList<ChatListEntry> after;
};

// Maps one flat index range onto the three parts of ChatListContent. With 1 row before, 3 chats
// and 2 rows after, index 0 is the first part, 1 to 3 are chats and 4 to 5 the last part. Content
// comes in through setContentPaced or setContent, and each call carries the full content, not a
// difference.
class ChatListModel final : public VirtualListModel {
public:
    struct Callbacks {
        ChatListTile::Callbacks tile;
        std::function<void(const QString& chatId, const QString& messageId)> onHit;
        std::function<void()> onDeletedEntry;
    };

    ChatListModel(ProviderContainer& container, Callbacks callbacks)
        : m_container(container), m_callbacks(std::move(callbacks)), m_pacer([this] { applyPaced(); }) {}

    int count() const override {
        return int(m_content.before.size() + m_content.chatIds.size() + m_content.after.size());
    }
    // A chat row's key is the bare chat id, because the page finds a chat's tile by passing that
    // id to rowWidget. Other rows need keys that cannot equal a chat id or each other.
    QString key(int index) const override {
        if (const ChatListEntry* entry = entryAt(index)) return entry->key;
        return m_content.chatIds.at(index - m_content.before.size());
    }
    int kind(int index) const override {
        const ChatListEntry* entry = entryAt(index);
        return entry ? entry->kind : ChatListEntry::tile;
    }
    // Builds an unfilled row for a kind; bindRow gives it its content later. The widget type made
    // here for a kind has to match the cast bindRow uses for that same kind.
    QWidget* createRow(int kind, QWidget* parent) override {
        Scheduler& scheduler = **m_container.read(schedulerProvider);
        QWidget* row = nullptr;
        switch (kind) {
        case ChatListEntry::tile: row = new ChatListTile(m_container, m_callbacks.tile); break;
        case ChatListEntry::footer: row = new ChatListFooter; break;
        case ChatListEntry::deletedEntry: row = new DeletedChatsEntryRow(scheduler, m_callbacks.onDeletedEntry); break;
        case ChatListEntry::header: row = new ChatSearchSectionHeader(QString()); break;
        case ChatListEntry::hit: row = new ChatListSearchHitRow(m_container, m_callbacks.onHit); break;
        // Only the spacer arrives here: a blank row with a fixed height that leaves room under the
        // last search result.
        default: {
            row = new QWidget;
            row->setFixedHeight(16);
        }
        }
        row->setParent(parent);
        return row;
    }
    // The casts are unchecked and rely on createRow having made the row for the kind this index
    // reports. A null entry means a chat row.
    void bindRow(QWidget* row, int index) override {
        const ChatListEntry* entry = entryAt(index);
        if (!entry) {
            static_cast<ChatListTile*>(row)->bind(m_content.chatIds.at(index - m_content.before.size()),
                                                  m_content.searchMode);
            return;
        }
        switch (entry->kind) {
        case ChatListEntry::footer: static_cast<ChatListFooter*>(row)->setLoading(entry->flag); break;
        case ChatListEntry::header:
            // Passes a pointer to a palette member, so the header receives a colour role and not a
            // colour value fixed at bind time.
            static_cast<ChatSearchSectionHeader*>(row)->setSection(
                entry->title, entry->flag ? &AppPalette::accent : &AppPalette::textSecondary);
            break;
        case ChatListEntry::hit:
            static_cast<ChatListSearchHitRow*>(row)->setHit(
                entry->chatId, entry->messageId,
                ChatSearchRowData{.title = entry->title,
                                  .timeMs = entry->timeMs,
                                  .isFile = entry->flag,
                                  .snippet = entry->snippet,
                                  .query = entry->query});
            break;
        // The deleted entry and the spacer carry nothing that varies, so there is nothing to fill
        // in.
        default: break;
        }
    }

    /// The chats as the list's state has them, shown at most once per frame: while messages land
    /// in quick succession the list takes their order once per frame, from the newest content.
    void setContentPaced(VirtualList& list, ChatListContent content) {
        // Newer content replaces what is still waiting, so three updates within one frame lead to
        // a single setContent with the third. While held, content is only stored, and release()
        // starts the pacer for it.
        m_paced = std::move(content);
        m_pacedList = &list;
        if (!m_holding) m_pacer.changed();
    }

    /// Until release(), paced content waits instead of being shown: the page's first frame is
    /// painted without rows, and the rows are built and painted on the turns after it.
    void hold() { m_holding = true; }
    void release() {
        // The exchange makes a second call do nothing. If no content came during the hold there is
        // nothing to schedule, and later content goes straight to the pacer.
        if (!std::exchange(m_holding, false)) return;
        if (m_paced) m_pacer.changed();
    }

    /// Tells the list only what changed: nothing when every row keeps its place (chat rows follow
    /// their own chats), the other rows that changed, or else the whole order. An incoming message
    /// reorders the chats, so this runs over every chat at every message: it compares ids only.
    /// Replaces any content still waiting for its frame.
    void setContent(VirtualList& list, ChatListContent content) {
        // Without this, older paced content could be applied on a later frame, over the content
        // given here.
        dropPaced();
        // The new content is in place before the list is told anything, so whatever the list asks
        // back during modelReset or rowsChanged is answered from the new rows.
        const ChatListContent old = std::exchange(m_content, std::move(content));
        // Sizes are compared first because sameKeys and sameChatIds index the second list by the
        // length of the first.
        const bool sameShape = old.before.size() == m_content.before.size() &&
                               old.chatIds.size() == m_content.chatIds.size() && old.after.size() == m_content.after.size();
        // Any added, removed or moved row ends in a reset. If chats a, b, c become c, a, b, the
        // sizes agree but the first ids differ, so the list is reset.
        if (!sameShape || !sameKeys(old.before, m_content.before) || !sameKeys(old.after, m_content.after) ||
            !sameChatIds(old.chatIds, m_content.chatIds)) {
            list.modelReset();
            return;
        }
        // With 1 row before and 5 chats, the chats start at 1 and the trailing rows at 6. The old
        // offsets are the same, as the sizes were found equal.
        const int chatsAt = int(m_content.before.size());
        const int afterAt = chatsAt + int(m_content.chatIds.size());
        for (qsizetype i = 0; i < m_content.before.size(); ++i)
            if (!(old.before[i] == m_content.before[i])) list.rowsChanged(int(i), 1);
        // bindRow passes searchMode to each tile, so a flip has to rebind the chat rows even when
        // their ids are unchanged.
        if (old.searchMode != m_content.searchMode && !m_content.chatIds.isEmpty())
            list.rowsChanged(chatsAt, int(m_content.chatIds.size()));
        for (qsizetype i = 0; i < m_content.after.size(); ++i)
            if (!(old.after[i] == m_content.after[i])) list.rowsChanged(afterAt + int(i), 1);
    }
    /// Content waiting for its frame is forgotten (a placeholder shows instead).
    void dropPaced() {
        m_pacer.cancel();
        m_paced.reset();
        m_pacedList = nullptr;
    }

private:
    void applyPaced() {
        if (!m_paced || !m_pacedList) return;
        VirtualList& list = *m_pacedList;
        // Content and list are both taken out before the call, since setContent clears m_paced and
        // m_pacedList through dropPaced.
        ChatListContent content = std::move(*m_paced);
        setContent(list, std::move(content));
    }
    // Returns the entry at an index, or null for a chat row. With 1 row before and 3 chats, index
    // 2 gives 2 - 1 - 3 = -2 and so null, while index 4 gives 0, the first trailing entry. The
    // index must be below count().
    const ChatListEntry* entryAt(int index) const {
        if (index < m_content.before.size()) return &m_content.before[index];
        const qsizetype afterIndex = index - m_content.before.size() - m_content.chatIds.size();
        return afterIndex >= 0 ? &m_content.after[afterIndex] : nullptr;
    }
    static bool sameKeys(const QList<ChatListEntry>& a, const QList<ChatListEntry>& b) {
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].key != b[i].key) return false;
        return true;
    }
    static bool sameChatIds(const QStringList& a, const QStringList& b) {
        // Copies of a QStringList share one buffer until one is changed. Equal pointers, with the
        // sizes already known to be equal, settle the question without reading an id.
        if (a.constData() == b.constData()) return true;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    ProviderContainer& m_container;
    Callbacks m_callbacks;
    ChatListContent m_content;
    // Set together with m_pacedList and cleared together with it. The list is held as a plain
    // pointer, so it has to outlive the wait.
    std::optional<ChatListContent> m_paced;
    VirtualList* m_pacedList = nullptr;
    bool m_holding = false;
    // Declared last, so it is destroyed first, before the content its callback works on.
    FramePacer m_pacer;
};

// Builds the search field, the stack and the model, and wires them together. The model is put on
// hold before this constructor returns, so paced rows that an early render supplies wait for
// release().
ChatListPage::ChatListPage(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    const AppLocalizations& l10n = appL10n();
    const SearchListColumn column =
        buildSearchListColumn(this, container, l10n.chatSearchHint(), icons::kSearch, QStringLiteral("chat-search"));
    m_search = column.search;
    connect(m_search->lineEdit(), &QLineEdit::textChanged, this, &ChatListPage::onSearchTextChanged);

    auto* body = new QWidget;
    m_stack = new QStackedLayout(body);
    m_list = new VirtualList;
    m_list->setObjectName(QStringLiteral("chat-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::ClickFocus);
    // Lets the page's eventFilter see the list's keys before the list does, for select all, delete
    // and escape.
    m_list->installEventFilter(this);
    m_placeholderHost = new QWidget;
    m_placeholderLayout = new QVBoxLayout(m_placeholderHost);
    m_placeholderLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_placeholderHost);
    column.layout->addWidget(new AdaptiveScrollRefresh(body), 1);

    // The callbacks are stored in the model and its rows or run on a later turn, so they hold a
    // guarded pointer that turns null with the page.
    QPointer<ChatListPage> self(this);
    ChatListModel::Callbacks callbacks;
    callbacks.tile.onTap = [self](const QString& chatId, Qt::KeyboardModifiers modifiers) {
        if (self) self->onRowTap(chatId, modifiers);
    };
    callbacks.tile.onContextMenu = [self](const QString& chatId, QPointF position) {
        if (self) self->openRowMenu(chatId, position);
    };
    callbacks.onHit = [self](const QString& chatId, const QString& messageId) {
        if (self) self->onHitTap(chatId, messageId);
    };
    callbacks.onDeletedEntry = [self] {
        if (self) self->openDeletedChats();
    };
    m_model = std::make_unique<ChatListModel>(container, std::move(callbacks));
    m_list->setModel(m_model.get());
    // The page's first frame (the search field, the empty list) comes in the turn that shows the
    // page; building the rows in that turn too made it the start's longest stall. They come on
    // the turn after the page is first painted.
    m_model->hold();
    runAfterFirstPaint(this, kFirstRowsBound, [self] {
        if (self) self->m_model->release();
    });
    // Paging is driven by this signal; checkPaging sorts out the changes that are real scrolls.
    connect(m_list, &VirtualList::metricsChanged, this, &ChatListPage::checkPaging);

    m_doubleTaps = scrollToTopOnTabDoubleTap(container, QStringLiteral("/chat"), m_list);
    // The shell's Ctrl+F focuses the field once the page is on screen.
    postMicrotask(this, [this] {
        this->container().set(chatSearchFocusProvider, QPointer<QWidget>(m_search->lineEdit()));
    });
}

ChatListPage::~ChatListPage() {
    // The model is a member of the page and is destroyed before the base class deletes the child
    // list, so the list has to let go of it first.
    m_list->setModel(nullptr);
    ProviderContainer& shared = container();
    if (shared.isDisposed()) return;
    // Clears the shared focus target only while it still points at this page's field. If another
    // page has registered its own field since, that one stays.
    if (*shared.read(chatSearchFocusProvider) == m_search->lineEdit())
        shared.set(chatSearchFocusProvider, QPointer<QWidget>());
}

void ChatListPage::onSearchTextChanged(const QString& text) {
    // Matching works on the trimmed, lower-case text, so going from "Anna" to "anna " leaves the
    // query as it was and causes no render. White space alone counts as no query and shows no
    // clear button.
    const QString query = text.trimmed().toLower();
    m_search->setShowClear(!query.isEmpty());
    if (query == m_query) return;
    m_query = query;
    // A new query brings different rows, so the old scroll position has no meaning and the results
    // start at the top.
    m_list->jumpTo(0);
    renderNow();
}

// Chooses the page's content from the current state. Without a query it ends in loading, error,
// empty guide or the chat list; with one, in a search placeholder or the results. Remarks, the
// message search and the open chat are watched only while there is a query. Each path ends in
// showPlaceholder or showList, which keep m_body in step with what is shown.
void ChatListPage::render() {
    const std::shared_ptr<const ChatListState> state = watch(chatListProvider).stateSnapshot();
    const QSet<QString> blocked = *watch(blockedUserIdsProvider);
    const AppLocalizations& l10n = appL10n();
    m_search->lineEdit()->setPlaceholderText(l10n.chatSearchHint());
    ChatListContent content;

    if (m_query.isEmpty()) {
        // Stored before any early return, because select all works on m_listedIds and must match
        // the latest render.
        m_listedIds = chatIds(listedChats(*state, blocked, {}, {}));
        // Tests the state's own items, not the filtered ids. When chats exist but the filter
        // leaves none, the list still shows and can carry the footer and the deleted entry.
        if (state->items.isEmpty()) {
            // Loading is tested before the error, so a state with both shows the progress view.
            if (state->loading) {
                showPlaceholder(Body::loading, new AppLoadingView(24));
            } else if (state->error) {
                auto* holder = new QWidget;
                auto* layout = new QVBoxLayout(holder);
                layout->addSpacing(120);
                QPointer<ChatListPage> self(this);
                layout->addWidget(new ErrorState([self] {
                    if (self) fireAndForget(self->container().read(chatListProvider).load(), QStringLiteral("chat list retry"));
                }));
                layout->addStretch();
                showPlaceholder(Body::error, holder);
            } else {
                auto* holder = new QWidget;
                auto* layout = new QVBoxLayout(holder);
                layout->addSpacing(80);
                QPointer<ChatListPage> self(this);
                // The guide gets an empty callback when no create-agent page is installed.
                // Otherwise the opener is read again at the tap, so the callback uses the one
                // installed by then.
                layout->addWidget(new ChatListEmptyGuide(
                    *container().read(createAgentPageOpenerProvider) ? std::function<void()>([self] {
                        if (!self) return;
                        if (const ChatListPageOpener open = *self->container().read(createAgentPageOpenerProvider))
                            open(self);
                    })
                                                                     : std::function<void()>()));
                layout->addStretch();
                showPlaceholder(Body::emptyGuide, holder);
            }
            return;
        }
        content.chatIds = m_listedIds;
        // The footer keeps one key whether idle or loading. When loadingMore flips with the row
        // still there, setContent sees equal keys and rebinds that single row instead of resetting
        // the list.
        if (state->hasMore || state->loadingMore)
            content.after.append({.kind = ChatListEntry::footer, .key = kChatListFooterKey, .flag = state->loadingMore});
        if (*watch(deletedChatCountProvider) > 0)
            content.after.append({.kind = ChatListEntry::deletedEntry, .key = kChatListDeletedEntryKey});
        // Paced because this path runs for each change of the chat list state. The list is brought
        // to the front at once, even if its rows are still waiting for a frame or for the first
        // paint.
        m_model->setContentPaced(*m_list, std::move(content));
        showList(Body::list);
        return;
    }

    const QHash<QString, QString> remarks = *watch(friendRemarkProvider);
    m_listedIds = chatIds(listedChats(*state, blocked, remarks, m_query));
    const AsyncValue<ChatSearchResults> search = watch(chatSearchProvider(m_query));
    const std::shared_ptr<const ChatSearchResults> data = search.valueOrNull();
    // Also true while the search has no data yet, so the placeholders below tell waiting, failure
    // and an empty result apart.
    const bool noHits = !data || (data->messages.isEmpty() && data->files.isEmpty());
    // One chat matched by title is enough to show the list right away. The message and file
    // sections join it when their data arrives.
    if (m_listedIds.isEmpty() && noHits) {
        if (!data && search.hasError())
            showPlaceholder(Body::searchError, new ErrorState(nullptr));
        else if (!data)
            showPlaceholder(Body::searchLoading, new AppLoadingView(24));
        else
            showPlaceholder(Body::searchEmpty, new EmptyState(icons::kSearchOff, l10n.chatNoMatchingConversations()));
        return;
    }

    const ChatSelectionRef open = *watch(selectedChatProvider);
    // Hits from the conversation that is open now go into their own section ahead of the others.
    // Without an open conversation there is no id to match.
    const std::optional<QString> openId = open ? std::optional<QString>(open->sessionId) : std::nullopt;
    // Turns a search hit into a list entry. If its chat is not in the list state, the title stays
    // the default session name.
    const auto hitEntry = [&](const MessageHit& hit, const QString& prefix, bool isFile) {
        const auto found = state->itemsById.constFind(hit.message.chatId);
        // Titled as the chat's row is: by the remark the user gave its peer, when there is one.
        QString title = l10n.chatDefaultSessionName();
        if (found != state->itemsById.constEnd()) {
            const QString remark = found->peer ? remarks.value(found->peer->id) : QString();
            title = !remark.isEmpty() && found->type == QLatin1String("direct") ? remark
                                                                                : chatDisplayName(*found, l10n, remark);
        }
        return ChatListEntry{.kind = ChatListEntry::hit,
                             .key = prefix + hit.message.id,
                             .chatId = hit.message.chatId,
                             .flag = isFile,
                             .title = title,
                             .timeMs = hit.message.emittedAt,
                             .snippet = hit.matchedText,
                             .query = m_query,
                             .messageId = hit.message.id};
    };
    content.searchMode = true;
    if (!m_listedIds.isEmpty()) {
        content.before.append({.kind = ChatListEntry::header, .key = QStringLiteral("search-titles"),
                               .title = l10n.chatSearchSectionTitles()});
        content.chatIds = m_listedIds;
    }
    QList<ChatListEntry>& entries = content.after;
    if (data) {
        // Text and file hits are split separately. The open chat's hits then share one accented
        // header, text first, while other chats get a text and a file section. A section without
        // hits adds no header.
        const auto [currentText, otherText] = partitionHitsByConversation(data->messages, openId);
        const auto [currentFiles, otherFiles] = partitionHitsByConversation(data->files, openId);
        if (!currentText.isEmpty() || !currentFiles.isEmpty()) {
            entries.append({.kind = ChatListEntry::header, .key = QStringLiteral("search-current"), .flag = true,
                            .title = l10n.chatSearchSectionCurrent()});
            for (const MessageHit& hit : currentText) entries.append(hitEntry(hit, QStringLiteral("search-cur-text-"), false));
            for (const MessageHit& hit : currentFiles) entries.append(hitEntry(hit, QStringLiteral("search-cur-file-"), true));
        }
        if (!otherText.isEmpty()) {
            entries.append({.kind = ChatListEntry::header, .key = QStringLiteral("search-text"),
                            .title = l10n.chatSearchSectionText()});
            for (const MessageHit& hit : otherText) entries.append(hitEntry(hit, QStringLiteral("search-text-"), false));
        }
        if (!otherFiles.isEmpty()) {
            entries.append({.kind = ChatListEntry::header, .key = QStringLiteral("search-files"),
                            .title = l10n.chatSearchSectionFiles()});
            for (const MessageHit& hit : otherFiles) entries.append(hitEntry(hit, QStringLiteral("search-file-"), true));
        }
    }
    // Added to any result list, also while the hits are still missing, so its key stays last.
    entries.append({.kind = ChatListEntry::spacer, .key = QStringLiteral("search-end")});
    // Applied directly, not paced: this also drops chat list content still waiting, which would
    // otherwise replace the results on a later frame. The hold does not delay this path.
    m_model->setContent(*m_list, std::move(content));
    showList(Body::searchResults);
}

// Shows a placeholder and takes ownership of it; callers build a new one at each render and must
// not use it afterwards. Waiting rows are dropped first, as they belong to a list that is no
// longer shown.
void ChatListPage::showPlaceholder(Body body, QWidget* placeholder) {
    m_model->dropPaced();
    // When this kind of placeholder is already up, the new widget is discarded and the old one
    // stays, so a repeated render does not restart a loading view. The pointer is tested too, as
    // it is null while the list shows.
    if (m_body == body && m_placeholder) {
        delete placeholder;
        return;
    }
    m_body = body;
    delete m_placeholder;
    m_placeholder = placeholder;
    m_placeholderLayout->addWidget(placeholder);
    m_stack->setCurrentWidget(m_placeholderHost);
}

// Brings the list to the front and removes the placeholder. The pointer is nulled so that the next
// showPlaceholder does not take a deleted widget for the current one.
void ChatListPage::showList(Body body) {
    m_body = body;
    if (m_placeholder) {
        delete m_placeholder;
        m_placeholder = nullptr;
    }
    m_stack->setCurrentWidget(m_list);
}

void ChatListPage::checkPaging() {
    const qreal offset = m_list->offset();
    // Only a scroll pages, as a scroll listener would: a layout that merely grows the list does not.
    if (offset == m_lastOffset) return;
    // Recorded before the body is checked, so scrolling through search results is tracked as well,
    // though it never loads more.
    m_lastOffset = offset;
    // Compares the distance left below with kLoadMoreExtent. At an offset of 4900 in an extent of
    // 5000, 100 is left, and more chats are requested if that is under the limit.
    if (m_body != Body::list || m_list->maxExtent() - offset >= kLoadMoreExtent) return;
    fireAndForget(container().read(chatListProvider).loadMore(), QStringLiteral("chat list paging"));
}

bool ChatListPage::eventFilter(QObject* watched, QEvent* event) {
    // Both event types are delivered as QKeyEvent, which makes the cast below valid. Qt sends the
    // override first and the key press after it.
    if (watched == m_list && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Claiming the shortcut override keeps a window shortcut on the same keys (the Edit menu's
        // Select All) from taking them while the list has the focus.
        if (handleListKey(key->key(), key->modifiers(), event->type() == QEvent::KeyPress)) {
            event->accept();
            return true;
        }
    }
    return ConsumerWidget::eventFilter(watched, event);
}

// Returns whether the list claims the key and acts only when apply is true. The shortcut override
// merely asks, and the key press that follows does the work; acting on both would run a command
// twice.
bool ChatListPage::handleListKey(int key, Qt::KeyboardModifiers modifiers, bool apply) {
    // Qt marks keypad keys with a modifier of their own. Removing it lets the keypad's Enter and
    // Delete count as plain keys.
    const Qt::KeyboardModifiers significant = modifiers & ~Qt::KeypadModifier;
    if (key == Qt::Key_A && significant == Qt::ControlModifier) {
        if (apply) selectAllListedChats(container(), m_listedIds);
        return true;
    }
    // From here on only unmodified keys are claimed, so Shift+Delete, for one, goes on to the
    // list.
    if (significant != Qt::NoModifier) return false;
    switch (key) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (apply) runBulkDelete();
        return true;
    case Qt::Key_Escape:
        if (apply) clearChatListSelection(container());
        return true;
    case Qt::Key_Return:
    // Claimed without an action, which keeps these keys from the list's own handling.
    case Qt::Key_Enter: return true;
    default: return false;
    }
}

void ChatListPage::runBulkDelete() {
    // The count returned is the number reported to the user; at 0 nothing is announced.
    const int count = hideSelectedChats(container());
    if (count == 0) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container().read(appSnackServiceProvider))
        snacks->showAppSnack(this, appL10n().chatDeletedCount(count), AppSnackType::success);
}

void ChatListPage::onRowTap(const QString& chatId, Qt::KeyboardModifiers modifiers) {
    // Gives the list the keyboard focus, so delete, escape and select all work right after a click
    // on a row.
    m_list->setFocus(Qt::MouseFocusReason);
    // Shift is tested first, so Shift and Ctrl held together select a range.
    const ChatRowClick click = modifiers.testFlag(Qt::ShiftModifier)     ? ChatRowClick::range
                               : modifiers.testFlag(Qt::ControlModifier) ? ChatRowClick::toggle
                                                                         : ChatRowClick::plain;
    ChatListNotifier& list = container().read(chatListProvider);
    const std::shared_ptr<const ChatListState> state = list.stateSnapshot();
    // A false result ends the tap here, before any chat is opened.
    if (!applyChatRowClick(container(), state->items, chatId, click)) return;
    const auto found = state->itemsById.constFind(chatId);
    if (found == state->itemsById.constEnd()) return;
    // Copied, so the steps below do not depend on a reference into the state's hash while
    // unhideChat runs.
    const Chat chat = *found;
    // A search can lead to a hidden chat; opening it from there also brings it back to the list.
    if (!m_query.isEmpty() && state->hiddenIds.contains(chatId))
        fireAndForget(list.unhideChat(chatId), QStringLiteral("chat list unhide"));
    // The name the tile shows is preferred, so the opened chat carries the same title as the row.
    // Without a tile the cast yields null and the name is worked out from the chat.
    const auto* tile = qobject_cast<ChatListTile*>(m_list->rowWidget(chatId));
    const QString name = tile ? tile->displayName() : chatDisplayName(chat, appL10n());
    const QString peerId = chat.peer ? chat.peer->id : QString();
    openChatSession(container(), chatId, name, chat.peer && chat.peer->isAgent(), chat.type == QLatin1String("group"),
                    peerId);
}

// Opens the chat at the message that was hit. Unlike onRowTap it leaves the selection and the
// hidden state alone.
void ChatListPage::onHitTap(const QString& chatId, const QString& messageId) {
    const std::shared_ptr<const ChatListState> state = container().read(chatListProvider).stateSnapshot();
    const auto found = state->itemsById.constFind(chatId);
    const AppLocalizations& l10n = appL10n();
    // A hit may belong to a chat that the list state does not have. It still opens, under the
    // default name, as neither agent nor group and without a peer.
    if (found == state->itemsById.constEnd()) {
        openChatSession(container(), chatId, l10n.chatDefaultSessionName(), false, false, {}, messageId);
        return;
    }
    const Chat& chat = *found;
    openChatSession(container(), chatId, chatDisplayName(chat, l10n), chat.peer && chat.peer->isAgent(),
                    chat.type == QLatin1String("group"), chat.peer ? chat.peer->id : QString(), messageId);
}

void ChatListPage::openDeletedChats() {
    if (const ChatListPageOpener open = *container().read(deletedChatsPageOpenerProvider)) open(this);
}

// Builds the menu from the state at the moment it opens. Its labels stay fixed while it is up,
// whereas the actions look up the page and the notifier again when chosen. Without a menu service,
// or when the chat has left the state, no menu appears.
void ChatListPage::openRowMenu(const QString& chatId, QPointF globalPosition) {
    const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider);
    if (!menus) return;
    ChatListNotifier& list = container().read(chatListProvider);
    const std::shared_ptr<const ChatListState> state = list.stateSnapshot();
    const auto found = state->itemsById.constFind(chatId);
    if (found == state->itemsById.constEnd()) return;
    const Chat chat = *found;
    const AppLocalizations& l10n = appL10n();
    const auto* tile = qobject_cast<ChatListTile*>(m_list->rowWidget(chatId));
    const QString name = tile ? tile->displayName() : chatDisplayName(chat, l10n);
    const bool group = chat.type == QLatin1String("group");
    const QString peerId = chat.peer ? chat.peer->id : QString();
    QPointer<ChatListPage> self(this);
    // Wraps an action so that it runs only if the page still exists and gets the page and the
    // current notifier as arguments.
    const auto onList = [self](auto action) {
        return [self, action] {
            if (self) action(*self, self->container().read(chatListProvider));
        };
    };

    QList<ContextMenuItem> items;
    const QSet<QString> selection = *container().read(selectedChatsProvider);
    // The bulk item appears only if the clicked row belongs to the selection. On any other row the
    // menu concerns that chat alone, and the selection stays as it is.
    if (!selection.isEmpty() && selection.contains(chatId)) {
        ContextMenuItem bulk;
        bulk.label = l10n.chatBulkDeleteCount(selection.size());
        bulk.destructive = true;
        // Works on the selection as it is when chosen, which may differ from the count in the
        // label.
        bulk.onTap = [self] {
            if (self) self->runBulkDelete();
        };
        items.append(bulk);
        items.append(ContextMenuItem::separator());
    }
    ContextMenuItem pin;
    pin.label = state->pinnedIds.contains(chatId) ? l10n.chatUnpin() : l10n.chatPin();
    pin.onTap = onList([chatId](ChatListPage&, ChatListNotifier& notifier) {
        fireAndForget(notifier.togglePin(chatId), QStringLiteral("chat list pin"));
    });
    items.append(pin);
    ContextMenuItem mute;
    mute.label = state->mutedIds.contains(chatId) ? l10n.chatUnmute() : l10n.chatMute();
    mute.onTap = onList([chatId](ChatListPage&, ChatListNotifier& notifier) {
        fireAndForget(notifier.toggleMute(chatId), QStringLiteral("chat list mute"));
    });
    items.append(mute);
    // A group always has details to show; a direct chat needs a known peer, so without a peer id
    // the item is left out.
    if (group || !peerId.isEmpty()) {
        ContextMenuItem view;
        view.label = l10n.profileViewProfile();
        view.onTap = [self, chatId, group, peerId, name] {
            if (self)
                fireAndForget(openConversationDetail(self->container(), self, chatId, group, peerId, name),
                              QStringLiteral("chat list details"));
        };
        items.append(view);
    }
    ContextMenuItem copy;
    copy.label = l10n.chatCopyName();
    copy.onTap = [self, chatId, name] {
        if (self) self->copyName(chatId, name);
    };
    items.append(copy);
    const ChatExportLink exporting = *container().read(chatExportLinkProvider);
    ContextMenuItem exportItem;
    exportItem.label = l10n.archiveExportTitle();
    // Enabled only when an export page is installed and nothing is running. A missing busy
    // function counts as not busy. The question is asked once, as the menu opens.
    exportItem.enabled = bool(exporting.open) && !(exporting.busy && exporting.busy());
    exportItem.onTap = [self, exporting, chatId] {
        if (self && exporting.open) exporting.open(self, chatId);
    };
    items.append(exportItem);
    items.append(ContextMenuItem::separator());
    ContextMenuItem remove;
    remove.label = l10n.chatDeleteConversation();
    remove.destructive = true;
    // The chat is removed by hiding it, the same state that onRowTap lifts with unhideChat when
    // the chat is opened from a search.
    remove.onTap = onList([chatId](ChatListPage& page, ChatListNotifier& notifier) {
        fireAndForget(notifier.hideChat(chatId), QStringLiteral("chat list delete"));
        if (const std::shared_ptr<AppSnackService> snacks = *page.container().read(appSnackServiceProvider))
            snacks->showAppSnack(&page, appL10n().chatConversationDeleted(), AppSnackType::success);
    });
    items.append(remove);
    fireAndForget(menus->showDesktopContextMenu(this, globalPosition, std::move(items)),
                  QStringLiteral("chat list row menu"));
}

namespace {

// Copies the name, then shows a check mark at the anchor. The coroutine can outlive the caller, so
// it takes its arguments by value: guarded pointers for the widgets and a shared pointer that
// keeps the scheduler alive.
QCoro::Task<void> copyChatName(ProviderContainer* container, QPointer<QWidget> context, QPointer<QWidget> anchor,
                               std::shared_ptr<Scheduler> scheduler, QString name) {
    auto copying = copyTextResiliently(*container, context, std::move(name));
    const bool copied = co_await std::move(copying);
    // The anchor is tested after the wait because its row may have been deleted meanwhile. A
    // failed copy shows no mark.
    if (copied && anchor) showInAnchorCheck(anchor, *scheduler);
}

}  // namespace

void ChatListPage::copyName(const QString& chatId, const QString& name) {
    QWidget* tile = m_list->rowWidget(chatId);
    // The mark goes on the chat's tile, or on the page itself when the list has no row widget for
    // the chat.
    fireAndForget(copyChatName(&container(), this, tile ? tile : this, *container().read(schedulerProvider), name),
                  QStringLiteral("chat list copy name"));
}

}  // namespace ui

// The page is returned without a parent, so the caller has to give it one or delete it.
QWidget* createChatListPage(ProviderContainer& container) { return new ui::ChatListPage(container); }

}  // namespace ostrel
