/*
 * Builds the page that lists deleted chats and runs its restore and purge operations. The page's
 * render() makes a row for each chat in deletedChatsProvider; a click on a row calls back into
 * openRowMenu(), whose actions lead to restore() or purgeOne(), while the cell after the rows
 * leads to purgeAll(). These start coroutines that work through chatListProvider and then show a
 * snack if the page still exists. The coroutines never touch the rows: the body is rebuilt when
 * the watched list comes back different. Both render() methods compare against what they last
 * showed and return early when nothing changed.
 */
#include "app/features/chat/presentation/deleted_chats_page.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_action_sheet.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The hairline between two rows, starting under the names (past the avatar), on the rows'
/// surface so the indent does not show as a notch.
QWidget* deletedChatDivider() {
    auto* divider = new ThemedDivider(76);
    fillWithPaletteRole(divider, &AppPalette::surface);
    return divider;
}

// The callback captures the style and the palette role, not a resolved font and colour, so
// whenever it runs it reads the theme in force at that moment.
ElidedLabel* deletedRowLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    followTheme(label, [label, style, role] {
        label->setFont(ThemeContext::instance().font(style));
        label->setColor(ThemeContext::instance().palette().*role);
    });
    return label;
}

// The QPointer turns null when the page is destroyed, which the bare pointer beside it cannot do.
// The coroutines below test mounted() after a suspension before they use the page again.
PageContext deletedPageContext(QWidget* page) { return {page, QPointer<QObject>(page)}; }

// The chat id is taken by value so that the coroutine frame owns a copy; a reference could dangle
// once the caller has returned during the wait. The container is a bare pointer and has to outlive
// the operation.
QCoro::Task<void> restoreDeletedChat(ProviderContainer* container, PageContext page, QString chatId) {
    auto unhiding = container->read(chatListProvider).unhideChat(chatId);
    co_await std::move(unhiding);
    // The chat has been unhidden by now; a closed page merely means there is nowhere to show the
    // message.
    if (!page.mounted()) co_return;
    showPageSnack(*container, page, activeAppLocalizations().chatDeletedConversationsRestored(), AppSnackType::success);
}

// Asks first, then purges one chat. It ends silently when the user declines, when purgeChat()
// reports false, or when the page is gone after either wait.
QCoro::Task<void> purgeDeletedChat(ProviderContainer* container, PageContext page, Chat chat, QString name) {
    const AppLocalizations& texts = activeAppLocalizations();
    QString message = texts.chatDeletedConversationsPurgeOneWarning();
    // A group gets a second warning on a new line below the general one; other chat types show the
    // general one alone.
    if (chat.type == QLatin1String("group")) message += QLatin1Char('\n') + texts.chatDeletedConversationsPurgeOneWarningGroup();
    auto asking = showAppConfirmDialog(page.widget, {.title = texts.chatDeletedConversationsPurgeOneTitle(name),
                                                     .message = message,
                                                     .confirmLabel = texts.chatDeletedConversationsPurgeOne(),
                                                     .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The page may have closed while the dialog was open, and in that case nothing is purged even
    // if the answer was yes.
    if (!confirmed || !page.mounted()) co_return;
    auto purging = container->read(chatListProvider).purgeChat(chat.id);
    const bool purged = co_await std::move(purging);
    if (!purged || !page.mounted()) co_return;
    // The texts are looked up again instead of through the reference taken before the waits, so
    // the message uses the language active now.
    showPageSnack(*container, page, activeAppLocalizations().chatDeletedConversationsPurgedOne(), AppSnackType::success);
}

// The list passed in serves just to choose the warning. The purge call takes no list, so what it
// removes is decided by the provider when it runs, not by the rows that were on screen.
QCoro::Task<void> purgeAllDeletedChats(ProviderContainer* container, PageContext page, QList<Chat> chats) {
    const AppLocalizations& texts = activeAppLocalizations();
    QString message = texts.chatDeletedConversationsPurgeWarning();
    // One group is enough for the extra line: three direct chats and one group show both warnings,
    // four direct chats show one.
    const bool anyGroup =
        std::any_of(chats.cbegin(), chats.cend(), [](const Chat& chat) { return chat.type == QLatin1String("group"); });
    if (anyGroup) message += QLatin1Char('\n') + texts.chatDeletedConversationsPurgeWarningGroup();
    auto asking = showAppConfirmDialog(page.widget, {.title = texts.chatDeletedConversationsPurgeTitle(),
                                                     .message = message,
                                                     .confirmLabel = texts.chatDeletedConversationsPurgeAction(),
                                                     .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !page.mounted()) co_return;
    auto purging = container->read(chatListProvider).purgeDeletedChats();
    const int count = co_await std::move(purging);
    // A count of zero means nothing was removed, so no success message appears.
    if (count == 0 || !page.mounted()) co_return;
    showPageSnack(*container, page, activeAppLocalizations().chatDeletedConversationsPurged(count), AppSnackType::success);
}

}  // namespace

void openDeletedChats(ProviderContainer& container, QWidget* context) {
    fireAndForget(pushAsModal(container, context, new DeletedChatsPage(container),
                              activeAppLocalizations().chatDeletedConversationsTitle()),
                  QStringLiteral("deleted_chats.open"));
}

// ---- Row -------------------------------------------------------------------------------------

/// Lets the profile helpers watch through the row.
struct DeletedChatRow::Watching {
    DeletedChatRow* row;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        // Goes through the row's own watch(), so providers that a helper reads this way are
        // watched by the row just like those read in render().
        return row->watch(provider);
    }
};

// Sets up an empty layout with no margins; render() fills it and relies on it being there. The
// chat is fixed for the row's lifetime, and a changed list gets new rows from the page.
DeletedChatRow::DeletedChatRow(ProviderContainer& container, Chat chat, bool desktopRow,
                               std::function<void(QWidget*, const QString&)> onMenu, QWidget* parent)
    : ConsumerWidget(container, parent), m_chat(std::move(chat)), m_desktopRow(desktopRow), m_onMenu(std::move(onMenu)) {
    setObjectName(QStringLiteral("deleted-chat-") + m_chat.id);
    fillWithPaletteRole(this, &AppPalette::surface);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void DeletedChatRow::openMenu() {
    // Hands over the name from the last render, so the menu and the purge dialog use the name the
    // user clicked on.
    if (m_onMenu) m_onMenu(this, m_name);
}

// Settles name, avatar and agent flag in layers: first what the chat itself holds together with
// the remark, then the peer's live profile on top. The widgets are rebuilt only if the outcome
// differs from what is shown.
void DeletedChatRow::render() {
    const bool group = m_chat.type == QLatin1String("group");
    const bool selfNote = m_chat.type == QLatin1String("self");
    const QString peerId = m_chat.peer ? m_chat.peer->id : QString();
    // The notes chat is the user's own: the remark it could carry is the one for the user.
    const QString remarkOwner = selfNote ? *watch(currentUserIdProvider) : peerId;
    // A chat with neither a peer nor the notes type has no remark owner, so the lookup is skipped
    // and the remark stays empty.
    const QString remark = remarkOwner.isEmpty() ? QString() : watch(friendRemarkProvider)->value(remarkOwner);
    QString name = chatDisplayName(m_chat, activeAppLocalizations(), remark);
    QString avatarUrl = m_chat.peer ? m_chat.peer->avatarUrl.value_or(QString()) : QString();
    bool agent = m_chat.peer && m_chat.peer->isAgent();
    // Profile values replace the chat's own only when they are not empty, so a blank profile field
    // leaves the stored one visible. The agent flag can be switched on here but not off.
    if (!group && !peerId.isEmpty()) {
        Watching watching{this};
        const UserDisplay display = watchFriendDisplay(watching, peerId);
        if (!display.name.isEmpty()) name = display.name;
        if (!display.avatarUrl.isEmpty()) avatarUrl = display.avatarUrl;
        if (display.isAgent) agent = true;
    }

    // The zero characters keep the parts apart: without them name "ab" with URL "c" would give the
    // same key as name "a" with URL "bc". The key always holds at least the two separators and a
    // letter, so it differs from the initial empty m_shownKey and the first render builds the row.
    const QString key = name + QChar(0) + avatarUrl + QChar(0) + (agent ? u'a' : u'u');
    if (key == m_shownKey) return;
    m_shownKey = key;
    m_name = name;

    QLayout* outer = layout();
    // Taking an item out of the layout hands over the item but does not delete its widget, so both
    // are deleted here. Otherwise the old content would stay behind as a child of the row.
    while (QLayoutItem* item = outer->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget* avatar = nullptr;
    if (group) {
        avatar = new GroupChatListAvatar(container(), m_chat.id, 40, false, content);
    } else if (selfNote) {
        avatar = new SelfNoteAvatar(container(), 40, content);
    } else {
        // The tone key is the peer's id and not the name, so it stays the same when a remark or
        // nickname changes. An empty name is drawn as "?".
        avatar = new UnifiedAvatar(container(), {.name = name.isEmpty() ? QStringLiteral("?") : name, .isAgent = agent,
                                                 .size = 40, .avatarUrl = avatarUrl, .toneKey = peerId},
                                   content);
    }
    row->addWidget(avatar, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(deletedRowLabel(name, AppTextStyles::bodyMedium().copyWith({.weight = 600}),
                                      &AppPalette::textPrimary, content));
    const QString preview =
        m_chat.lastMessagePreview.isEmpty() ? activeAppLocalizations().chatEmptyPreview() : m_chat.lastMessagePreview;
    column->addWidget(deletedRowLabel(preview, AppTextStyles::bodyMedium(), &AppPalette::textTertiary, content));
    row->addLayout(column, 1);

    Scheduler& scheduler = **container().read(schedulerProvider);
    // The tap handler can hold a bare pointer to the row because the surface is the row's child
    // and is destroyed with it.
    outer->addWidget(new InkSurface(scheduler, content, {.onTap = [this] { openMenu(); }},
                                    {.padding = QMargins(16, 12, 16, 12), .desktopRow = m_desktopRow,
                                     .hover = InkHover::material},
                                    this));
}

// ---- Page ------------------------------------------------------------------------------------

DeletedChatsPage::DeletedChatsPage(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("deletedChatsPage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Null before the first list is built and while the empty state shows, since the QPointer clears
// itself when the old body is deleted.
DangerActionCell* DeletedChatsPage::clearCell() const { return m_clear; }

// Searches the whole tree below the body, as the rows sit inside the scroll area's content and not
// directly under it. Gives an empty list before the first render.
QList<DeletedChatRow*> DeletedChatsPage::rows() const {
    return m_body ? m_body->findChildren<DeletedChatRow*>() : QList<DeletedChatRow*>();
}

void DeletedChatsPage::render() {
    // Decided once, on the first render. The constructor would be too early: openDeletedChats()
    // creates the page before it hands it to pushAsModal(), so no sheet could be found yet. A
    // missing lookup counts as not being in a sheet.
    if (!m_chromeDecided) {
        // Inside a sheet the sheet shows the title; elsewhere the page brings its own bar.
        m_chromeDecided = true;
        const auto lookup = *container().read(desktopModalScopeLookupProvider);
        m_inSheet = lookup && lookup->of(this);
        if (!m_inSheet) {
            fillWithPaletteRole(this, &AppPalette::canvas);
            const AppLocalizations& texts = activeAppLocalizations();
            auto* back = new AppBackButton(icons::kArrowBackIosNew, nullptr, texts.commonBack(), &container());
            m_layout->addWidget(new FrostedAppBar(texts.chatDeletedConversationsTitle(), {.leading = back, .centerTitle = true}));
        }
    }

    const QList<Chat> chats = *watch(deletedChatsProvider);
    // m_shown is unset until the first pass, so even an empty first list differs from it and
    // builds the empty state.
    if (m_shown && *m_shown == chats) return;
    m_shown = chats;

    // Deleting the old body takes its rows and clear cell along and resets the QPointers to them.
    // m_body itself is a plain pointer that dangles for a moment, so both branches below must
    // assign it. On the first pass it is null, which delete accepts.
    delete m_body;
    if (chats.isEmpty()) {
        m_body = new EmptyState(icons::kInbox, activeAppLocalizations().chatDeletedConversationsEmpty());
        m_empty = m_body;
        m_layout->addWidget(m_body, 1);
        return;
    }

    const auto [scroll, list, column] = makeScrolledRows();
    for (int i = 0; i < chats.size(); ++i) {
        const Chat& chat = chats[i];
        // The lambda captures the chat itself, not the loop's reference, so the menu still has it
        // after the local list is gone.
        column->addWidget(new DeletedChatRow(
            container(), chat, m_inSheet, [this, chat](QWidget* row, const QString& name) { openRowMenu(row, chat, name); }));
        // Dividers go between rows but not after the last: three chats get two, a single chat
        // none.
        if (i < chats.size() - 1) column->addWidget(deletedChatDivider());
    }
    column->addSpacing(16);
    m_clear = new DangerActionCell(**container().read(schedulerProvider), icons::kDeleteForever,
                                   activeAppLocalizations().chatDeletedConversationsPurgeAction(),
                                   [this, chats] { purgeAll(chats); });
    column->addWidget(m_clear);
    column->addStretch(1);
    scroll->setWidget(list);
    m_body = scroll;
    m_layout->addWidget(m_body, 1);
}

// The menu can outlive the page or the row, so its actions hold copies of the chat data and a
// QPointer to the page. An action chosen after the page is gone does nothing.
void DeletedChatsPage::openRowMenu(QWidget* row, const Chat& chat, const QString& name) {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette colours = ThemeContext::instance().palette();
    const QPointer<DeletedChatsPage> page(this);
    const QString chatId = chat.id;
    QList<AppSheetAction> actions{
        {.label = texts.chatDeletedConversationsRestore(),
         .icon = AppIcons::icon(icons::kSettingsBackupRestore, colours.textPrimary),
         .onTap = [page, chatId] {
             if (page) page->restore(chatId);
         }},
        {.label = texts.chatDeletedConversationsPurgeOne(),
         .icon = AppIcons::icon(icons::kDeleteOutline, colours.textPrimary),
         .destructive = true,
         .onTap = [page, chat, name] {
             if (page) page->purgeOne(chat, name);
         }},
    };
    fireAndForget(showAdaptiveActionMenu(row, std::move(actions), name), QStringLiteral("deleted_chats.menu"));
}

// Runs without a confirmation, unlike the two purge operations.
void DeletedChatsPage::restore(const QString& chatId) {
    fireAndForget(restoreDeletedChat(&container(), deletedPageContext(this), chatId), QStringLiteral("deleted_chats.restore"));
}

// The coroutine's parameters are values, so chat and name are copied into its frame during this
// call and the caller's references need not live any longer.
void DeletedChatsPage::purgeOne(const Chat& chat, const QString& name) {
    fireAndForget(purgeDeletedChat(&container(), deletedPageContext(this), chat, name), QStringLiteral("deleted_chats.purge_one"));
}

void DeletedChatsPage::purgeAll(const QList<Chat>& chats) {
    fireAndForget(purgeAllDeletedChats(&container(), deletedPageContext(this), chats), QStringLiteral("deleted_chats.purge"));
}

}  // namespace ostrel
