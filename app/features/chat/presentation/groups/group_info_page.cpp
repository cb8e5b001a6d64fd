/*
 * Shows a group's details as a scrolling list of cards and runs the edits started from it.
 * render() watches the details, the current user and the agent settings, and hands them to
 * rebuild(), which replaces the whole list only when a key made of the shown values changes. Taps
 * go through QPointer guards to small page methods, which start coroutines and do not wait for
 * them. A coroutine asks the user, calls the group repository and invalidates the details
 * provider, so new data comes back through render() instead of being patched into widgets. Since a
 * coroutine can outlive the page, it checks page and container again after waiting.
 */
#include "app/features/chat/presentation/groups/group_info_page.h"

#include "app/core/network/api_exception.h"
#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_action_sheet.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatar_flow.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/chat/presentation/groups/group_admin_pages.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/features/chat/presentation/groups/group_info_member_grid.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Shared by the holder, the avatar and the uploading overlay, which must be the same size to cover
// each other exactly.
constexpr int kInfoAvatarSize = 40;
constexpr int kNicknameMaxLength = 30;

/// A full-width card on the card surface holding `rows`, with 1 pixel dividers indented 20.
class InfoCard final : public QWidget {
public:
    explicit InfoCard(QWidget* parent = nullptr) : QWidget(parent), m_column(new QVBoxLayout(this)) {
        fillWithPaletteRole(this, &AppPalette::surface);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
    }
    void addRow(QWidget* row) {
        // A divider goes in before each row except the first, when the layout is still empty.
        // Three rows thus give five layout items, with no line above the first row or below the
        // last.
        if (m_column->count() > 0) m_column->addWidget(new InfoDivider(this));
        m_column->addWidget(row);
    }

private:
    class InfoDivider final : public QWidget {
    public:
        explicit InfoDivider(QWidget* parent) : QWidget(parent) {
            setFixedHeight(1);
            repaintOnThemeChange(this);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            // Starts at x = 20 and runs to the right edge: a card 320 wide gets a line from 20 to
            // 319. The colour is read at paint time, so the repaint asked for on a theme change is
            // enough to update it.
            painter.fillRect(QRect(20, 0, width() - 20, 1), ThemeContext::instance().palette().divider);
        }
    };

    QVBoxLayout* m_column;
};

// The colour comes as a pointer to a palette member, not as a QColor, so the lambda can look it up
// in whichever palette is current each time the theme changes. A colour passed by value would stay
// that of the old theme.
QLabel* infoText(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    followTheme(label, [label, style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(palette);
    });
    return label;
}

/// A row that drills into another page: the label and a chevron.
QWidget* drillInRow(ProviderContainer& container, const QString& label, std::function<void()> onTap) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The stretch of 1 gives the label all the spare width, which pushes the chevron to the right
    // edge.
    row->addWidget(infoText(label, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, content), 1);
    auto* chevron = new QLabel(content);
    followTheme(chevron, [chevron] {
        // The tint is part of the pixmap, so a theme change needs a new pixmap and not just a
        // repaint. The pixel ratio keeps it sharp on high-density screens.
        chevron->setPixmap(AppIcons::pixmap(icons::kChevronRight, 20, ThemeContext::instance().palette().textTertiary,
                                            chevron->devicePixelRatioF()));
    });
    row->addWidget(chevron);
    auto* surface = new InkSurface(**container.read(schedulerProvider), content, {.onTap = std::move(onTap)},
                                   {.padding = QMargins(20, 16, 20, 16), .hover = InkHover::material});
    // The surface takes the tap while the text sits in a child label, so the name is set here for
    // assistive tools.
    surface->setAccessibleName(label);
    surface->setCursor(Qt::PointingHandCursor);
    return surface;
}

// Takes a pointer because it is called from coroutines after they resume. Only disposal is tested:
// the container object itself must still exist at that point.
void showInfoSnack(ProviderContainer* container, const PageContext& page, const QString& text, AppSnackType type) {
    if (container->isDisposed()) return;
    showPageSnack(*container, page, text, type);
}

/// `humanError` for a service error, `fallback` for anything else.
QString serviceErrorOr(std::exception_ptr error, const QString& fallback) {
    // An exception_ptr can only be examined by throwing it again. `error` must not be null, which
    // the callers ensure by coming here only when they have caught something. The ApiException
    // handler has to stand before the catch-all one.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException&) {
        return humanError(error);
    } catch (...) {
        return fallback;
    }
}

// Starts the load without waiting for it, so the caller can go on to its success snack at once.
void reloadChatList(ProviderContainer* container) {
    if (container->isDisposed()) return;
    fireAndForget(container->read(chatListProvider).load(), QStringLiteral("group_info.reload"));
}

}  // namespace

/// The page's asynchronous actions: each outlives the page, touches it only while it is still
/// there, and reports failures in snacks.
class GroupInfoActions {
public:
    // Takes a QPointer to the page, not just a PageContext, because it also has to switch the
    // page's uploading state. The arguments are taken by value so that they live in the coroutine
    // frame after the caller has returned.
    static QCoro::Task<void> changeAvatar(ProviderContainer* container, QPointer<GroupInfoPage> page, QString chatId) {
        if (!page) co_return;
        const PageContext context = page->pageContext();
        std::exception_ptr failure;
        bool changed = false;
        try {
            auto picking = pickCropUploadAvatar(
                container, context,
                [page] {
                    // Turns the overlay on from inside the picking flow. If the flow ends without
                    // this call, the reset at the end does nothing, since setUploadingAvatar()
                    // returns when the value is unchanged.
                    if (page) page->setUploadingAvatar(true);
                },
                QStringLiteral("group_avatar.jpg"));
            const std::optional<QString> url = co_await std::move(picking);
            // No URL means that nothing was picked: `changed` stays false, so there is neither a
            // request nor a snack.
            if (url) {
                const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
                auto updating = groups->updateGroupAvatar(chatId, *url);
                co_await std::move(updating);
                // The container may have been disposed while the update was running, and the
                // refresh has to read a provider from it.
                if (!container->isDisposed()) {
                    auto refreshing = container->read(chatListProvider).refreshChatMetadata(chatId);
                    co_await std::move(refreshing);
                }
                changed = true;
            }
        } catch (...) {
            // Kept for later so that a single check of page and container covers both the error
            // and the success report.
            failure = std::current_exception();
        }
        if (page && !container->isDisposed()) {
            const AppLocalizations& texts = activeAppLocalizations();
            if (failure) {
                showInfoSnack(container, context, texts.chatGroupAvatarUpdateFailed(humanError(failure)), AppSnackType::error);
            } else if (changed) {
                // Makes the provider load again; the new avatar URL then reaches the page through
                // render().
                container->invalidate(conversationDetailsProvider(chatId));
                showInfoSnack(container, context, texts.chatGroupAvatarUpdated(), AppSnackType::success);
            }
        }
        // Stands outside the try block so that success, failure and a cancelled pick all get here.
        // A flag left at true would keep the overlay on and the avatar row without its tap.
        if (page) page->setUploadingAvatar(false);
    }

    // `current` is both the text the dialog starts with and the value the answer is compared with,
    // so confirming an unchanged name sends no request.
    static QCoro::Task<void> rename(ProviderContainer* container, PageContext page, QString chatId, QString current) {
        const AppLocalizations& texts = activeAppLocalizations();
        auto asking = showAppInputDialog(
            page.widget, {.title = texts.chatRenameGroupTitle(), .hint = texts.chatRenameGroupHint(), .initialValue = current});
        const std::optional<QString> text = co_await std::move(asking);
        // A page that closed during the dialog stops the rename before anything is sent. After the
        // request only the container is tested, because by then the title has changed and the
        // details and chat list need a refresh whether or not the page is still open.
        if (!text || *text == current || !page.mounted() || container->isDisposed()) co_return;
        std::exception_ptr failure;
        try {
            const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
            auto updating = groups->updateGroupTitle(chatId, *text);
            co_await std::move(updating);
        } catch (...) {
            failure = std::current_exception();
        }
        if (container->isDisposed()) co_return;
        if (failure) {
            showInfoSnack(container, page, serviceErrorOr(failure, activeAppLocalizations().chatRenameGroupFailed()),
                          AppSnackType::error);
            co_return;
        }
        // Both sources are renewed: the details for this page and the chat list as a whole, where
        // changeAvatar() refreshes the metadata of just one chat.
        container->invalidate(conversationDetailsProvider(chatId));
        reloadChatList(container);
        showInfoSnack(container, page, activeAppLocalizations().chatGroupNameUpdated(), AppSnackType::success);
    }

    // One flow for two actions: `dissolve` picks the texts and the repository call, while
    // `isOwner` matters only for the message shown on leaving. With dissolve = false and isOwner =
    // true the dialog has the usual leave title but the owner's message.
    static QCoro::Task<void> leaveOrDissolve(ProviderContainer* container, PageContext page, QString chatId, bool dissolve,
                                             bool isOwner) {
        const AppLocalizations& texts = activeAppLocalizations();
        AppConfirmDialogOptions options;
        options.destructive = true;
        if (dissolve) {
            options.title = texts.chatDissolveGroupTitle();
            options.message = texts.chatDissolveGroupContent();
            options.confirmLabel = texts.chatDissolveGroupConfirm();
        } else {
            options.title = texts.chatLeaveGroupTitle();
            options.message = isOwner ? texts.chatLeaveGroupOwnerContent() : texts.chatLeaveGroupContent();
            options.confirmLabel = texts.chatLeaveGroupConfirm();
        }
        auto asking = showAppConfirmDialog(page.widget, std::move(options));
        const bool confirmed = co_await std::move(asking);
        // The dialog can stay open while the page goes away, so a "yes" alone is not enough to
        // send the request.
        if (!confirmed || !page.mounted() || container->isDisposed()) co_return;
        std::exception_ptr failure;
        try {
            const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
            auto leaving = dissolve ? groups->dissolveGroup(chatId) : groups->leaveGroup(chatId);
            co_await std::move(leaving);
        } catch (...) {
            failure = std::current_exception();
        }
        // Unlike rename(), this needs the page after the request as well: its widget is what the
        // navigator is given to find the pages to close.
        if (!page.mounted() || container->isDisposed()) co_return;
        // The texts are fetched again after the waits instead of reusing the reference taken
        // before the dialog opened.
        const AppLocalizations& after = activeAppLocalizations();
        if (failure) {
            const QString fallback = dissolve ? after.chatDissolveGroupFailed() : after.chatLeaveGroupFailed();
            showInfoSnack(container, page, serviceErrorOr(failure, fallback), AppSnackType::error);
            co_return;
        }
        container->invalidate(conversationDetailsProvider(chatId));
        reloadChatList(container);
        // Comes before closeAfterExit(), because the snack is placed through the page context and
        // closing may destroy the page.
        showInfoSnack(container, page, dissolve ? after.chatGroupDissolved() : after.chatLeftGroup(), AppSnackType::success);
        closeAfterExit(container, page);
    }

    // Leaves the page of a group the user is no longer in. Inside a desktop modal one popRoot() is
    // enough and the route behind it stays as it is. Elsewhere the stacked pages are popped one
    // after another and the router then goes to the chat route.
    static void closeAfterExit(ProviderContainer* container, const PageContext& page) {
        const std::shared_ptr<DesktopModalScopeLookup> lookup = *container->read(desktopModalScopeLookupProvider);
        const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider);
        // The same test decides in render() whether the page gets its own app bar. A missing
        // lookup counts as "not in a modal".
        if (lookup && lookup->of(page.widget)) {
            if (navigator) navigator->popRoot(page.widget, QVariant());
            return;
        }
        if (navigator) {
            while (navigator->nearestCanPop(page.widget) && page.mounted()) navigator->popNearest(page.widget, QVariant());
        }
        if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider))
            router->go(QStringLiteral("/chat"));
    }
};

// Works like GroupInfoActions::rename(), except that an empty answer is allowed: it clears the
// nickname, and the row then shows the "not set" text.
QCoro::Task<void> editMyGroupNickname(ProviderContainer* container, PageContext page, QString chatId,
                                      QString currentNickname) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto asking = showAppInputDialog(page.widget, {.title = texts.chatGroupMyNicknameLabel(),
                                                   .hint = texts.chatGroupMyNicknameHint(),
                                                   .initialValue = currentNickname,
                                                   .allowEmpty = true,
                                                   .maxLength = kNicknameMaxLength});
    const std::optional<QString> text = co_await std::move(asking);
    // A missing value means cancelled, while an empty string is a real answer. Clearing "Max"
    // gives an empty text that differs from the current one and is saved; confirming an already
    // empty field returns here without a request.
    if (!text || *text == currentNickname || !page.mounted() || container->isDisposed()) co_return;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
        auto saving = groups->setMyGroupNickname(chatId, *text);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (container->isDisposed()) co_return;
    const AppLocalizations& after = activeAppLocalizations();
    if (failure) {
        // The error text is set into the nickname message, whereas rename() shows it on its own.
        showInfoSnack(container, page, after.chatGroupMyNicknameFailed(serviceErrorOr(failure, QString())),
                      AppSnackType::error);
        co_return;
    }
    // Only the details are loaded again; the chat list is left alone here.
    container->invalidate(conversationDetailsProvider(chatId));
    showInfoSnack(container, page, after.chatGroupMyNicknameSaved(), AppSnackType::success);
}

// Sets up nothing but the empty column. The app bar and the body are added by render(), and
// `title` serves as the name shown when the details have none.
GroupInfoPage::GroupInfoPage(ProviderContainer& container, QString chatId, QString title, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_title(std::move(title)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("groupInfoPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Pairs the plain pointer with a QPointer to the same object, which Qt clears when the page is
// destroyed. A coroutine that holds the context can therefore find out that the widget is gone.
PageContext GroupInfoPage::pageContext() { return PageContext{this, QPointer<QObject>(this)}; }

// `key` is an object name set in rebuild(), such as "group-avatar". The result is null before the
// first body exists and for rows not shown, like "group-manage" for someone who is not the owner.
// A returned pointer lasts only until the body is next replaced, so look it up again instead of
// keeping it.
QWidget* GroupInfoPage::part(const QString& key) const {
    return m_body ? m_body->findChild<QWidget*>(key) : nullptr;
}

// Null while the loading or error view is up, since the grid exists only inside a rebuilt list.
GroupInfoMemberGrid* GroupInfoPage::memberGrid() const {
    return m_body ? m_body->findChild<GroupInfoMemberGrid*>() : nullptr;
}

void GroupInfoPage::render() {
    // Decided once, at the first render. The bar goes into the layout ahead of the body and is not
    // part of it, so rebuilding the body leaves it in place, and deciding again would add a second
    // bar.
    if (!m_chromeDecided) {
        m_chromeDecided = true;
        const std::shared_ptr<DesktopModalScopeLookup> lookup = *container().read(desktopModalScopeLookupProvider);
        if (!(lookup && lookup->of(this))) {
            const AppLocalizations& texts = activeAppLocalizations();
            auto* back = new AppBackButton(icons::kArrowBackIosNew, nullptr, texts.commonBack(), &container());
            m_layout->addWidget(new FrostedAppBar(texts.chatGroupInfo(), {.leading = back, .centerTitle = true}));
        }
    }

    const AsyncValue<ConversationDetails> loaded = watch(conversationDetailsProvider(m_chatId));
    std::optional<ConversationDetails> details;
    // A loaded value wins, then the cached copy. With a cached copy the page shows its content
    // even while loading or after a failed load, so the error view appears only when both are
    // missing.
    if (loaded.hasValue()) {
        details = loaded.value();
    } else if (const std::shared_ptr<ConversationDetailsCache> cache = *container().read(conversationDetailsCacheProvider)) {
        details = cache->get(m_chatId);
    }
    // The user and the agent settings are watched before the early return below, so they are
    // followed during loading too.
    const QString myId = *watch(currentUserIdProvider);
    const AsyncValue<QList<OwnerAgentSettings>> agents = watch(agentGroupSettingsProvider(m_chatId));
    // Agent settings that are still loading or have failed just hide their card; the rest of the
    // page does not wait for them.
    const bool showAgents = agents.hasValue() && !agents.value().isEmpty();

    if (!details) {
        // These short keys share m_shownKey with the long one made in rebuild(), so any switch
        // between loading, error and content is seen as a change. A repeated render in the same
        // state returns early and leaves the running spinner alone.
        const QString key = loaded.hasError() ? QStringLiteral("error") : QStringLiteral("loading");
        if (key == m_shownKey) return;
        m_shownKey = key;
        // Without details, tapAvatar() does nothing and setUploadingAvatar() only stores its flag.
        m_details.reset();
        // Deleting a widget also takes it out of its layout, so the next body lands in the same
        // place under the bar.
        delete m_body;
        if (loaded.hasError()) {
            ProviderContainer* owner = &container();
            const QString chatId = m_chatId;
            m_body = new ErrorState(
                [owner, chatId] {
                    // Retrying drops the failed result, and the provider loads again. The lambda
                    // holds the container and the id, not the page.
                    if (!owner->isDisposed()) owner->invalidate(conversationDetailsProvider(chatId));
                },
                activeAppLocalizations().chatLoadFailedWithError(humanError(loaded.error())));
        } else {
            m_body = new AppLoadingView(24);
        }
        m_layout->addWidget(m_body, 1);
        return;
    }
    rebuild(*details, myId, showAgents);
}

// Tears the list down and builds it anew; single rows are not updated. Whatever a row shows or a
// callback captures from the details has to be in the key as well, or a change to it would not
// appear until something else changed.
void GroupInfoPage::rebuild(const ConversationDetails& details, const QString& myId, bool showAgents) {
    // Everything the list shows, so an unrelated rebuild keeps the scroll position and the widgets.
    QString key;
    {
        // Each temporary QDebug appends to `key` and is finished at the end of its statement. It
        // puts quotes around strings, so neighbouring fields cannot run together: "ab" and "" give
        // a different key from "a" and "b". The uploading flag is included because the overlay and
        // the avatar tap depend on it.
        QDebug(&key) << details.title << details.avatarUrl << details.description << details.memberAddPolicy
                     << details.type << details.announcementRevision << myId << showAgents << m_uploadingAvatar;
        for (const ConversationParticipant& member : details.participants)
            QDebug(&key) << member.userId << member.role << member.groupNickname;
    }
    if (key == m_shownKey) return;
    m_shownKey = key;
    // setUploadingAvatar() passes *m_details itself, so `details` may refer to this very member.
    // Assigning keeps that reference valid for the rest of the method; resetting the member first
    // would not.
    m_details = details;
    m_myId = myId;
    m_showAgents = showAgents;

    const QList<ConversationParticipant> members = sortParticipantsByRole(details.participants);
    // Also the text that renameGroup() starts from.
    m_shownName = details.title.isEmpty() ? m_title : details.title;
    std::optional<QString> myRole;
    m_myNickname.clear();
    // If the user is not among the participants, `myRole` stays empty and goes to the gating like
    // that. The nickname was cleared beforehand so that an earlier one does not linger.
    for (const ConversationParticipant& member : members) {
        if (member.userId == myId) {
            myRole = member.role;
            m_myNickname = member.groupNickname;
            break;
        }
    }
    // Stored in a member because the tap handlers read it later, long after this method has
    // returned.
    m_gating = computeGroupMemberGating(details.memberAddPolicy, myRole);

    // Has to be read before the next line deletes the old scroll area.
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    delete m_body;
    // Plain variables, not a structured binding: the lambdas below capture them.
    const ScrolledRows made = makeScrolledRows();
    QScrollArea* scroll = made.scroll;
    QWidget* list = made.list;
    QVBoxLayout* column = made.rows;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    ProviderContainer& owner = container();
    const AppLocalizations& texts = activeAppLocalizations();
    // The callbacks check `self` because work they start or hand on may finish after the page is
    // gone. `owner` is captured by reference, so the container has to outlive the widgets made
    // here.
    const QPointer<GroupInfoPage> self(this);
    const QString chatId = m_chatId;

    // Members.
    column->addSpacing(12);
    auto* membersCard = new QWidget(list);
    fillWithPaletteRole(membersCard, &AppPalette::surface);
    auto* membersColumn = new QVBoxLayout(membersCard);
    membersColumn->setContentsMargins(16, 16, 16, 12);
    membersColumn->setSpacing(12);
    membersColumn->addWidget(
        infoText(texts.chatGroupMembersCount(members.size()), AppTextStyles::bodySmall(), &AppPalette::textSecondary, membersCard));
    // Holds all the members, not just those the grid has room for. The picker gets a copy; since
    // the user ids are in the key, a change of members builds a new set.
    QSet<QString> memberIds;
    for (const ConversationParticipant& member : members) memberIds.insert(member.userId);
    const int memberCount = int(members.size());
    GroupInfoMemberGrid::Callbacks grid;
    grid.onTapMember = [self, &owner](const ConversationParticipant& member) {
        if (!self) return;
        const auto builder = *owner.read(userProfilePageBuilderProvider);
        // A missing builder and a builder that returns null end the same way: a log line and no
        // navigation.
        QWidget* profile = builder ? builder->buildUserProfilePage(member.userId) : nullptr;
        if (!profile) {
            qInfo().noquote() << "[group_info] no profile page yet";
            return;
        }
        fireAndForget(pushModalSubPage(owner, self->pageContext(), profile, activeAppLocalizations().profileModalTitle()),
                      QStringLiteral("group_info.profile"));
    };
    grid.onAdd = [self, &owner, chatId, memberIds] {
        if (self) fireAndForget(openGroupMemberPickerPage(owner, self->pageContext(), chatId, memberIds), QStringLiteral("group_info.add"));
    };
    grid.onRemove = [self, &owner, chatId] {
        if (self) fireAndForget(openGroupMemberRemovePage(owner, self->pageContext(), chatId), QStringLiteral("group_info.remove"));
    };
    grid.onViewAll = [self, &owner, chatId, memberCount] {
        if (self)
            fireAndForget(openGroupMemberListPage(owner, self->pageContext(), chatId, memberCount),
                          QStringLiteral("group_info.members"));
    };
    membersColumn->addWidget(new GroupInfoMemberGrid(owner, members, m_gating.canAddMembers, m_gating.canRemoveMembers,
                                                     std::move(grid), membersCard));
    column->addWidget(membersCard);

    // Profile.
    column->addSpacing(12);
    auto* profile = new InfoCard(list);
    {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        row->addWidget(infoText(texts.chatGroupAvatar(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary, content), 1);
        // The holder has no layout, so avatar and overlay both sit at its top left corner. The
        // overlay is created second and is therefore drawn on top.
        auto* holder = new QWidget(content);
        holder->setFixedSize(kInfoAvatarSize, kInfoAvatarSize);
        new GroupChatListAvatar(owner, chatId, kInfoAvatarSize, false, holder);
        if (m_uploadingAvatar) {
            auto* overlay = new AvatarUploadingOverlay(kInfoAvatarSize, 9.6, holder);
            overlay->setObjectName(QStringLiteral("group-avatar-uploading"));
        }
        row->addWidget(holder);
        // Managers can always tap, to view or to change the picture. Others can tap only if there
        // is a picture to view, and nobody can during an upload. A plain member of a group without
        // an avatar gets a row that does nothing.
        const bool tappable = !m_uploadingAvatar && (m_gating.canManage || !details.avatarUrl.isEmpty());
        InkCallbacks callbacks;
        if (tappable) callbacks.onTap = [self] {
            if (self) self->tapAvatar();
        };
        auto* avatarRow = new InkSurface(**owner.read(schedulerProvider), content, std::move(callbacks),
                                         {.padding = QMargins(20, 12, 20, 12), .hover = InkHover::material});
        avatarRow->setObjectName(QStringLiteral("group-avatar"));
        profile->addRow(avatarRow);
    }
    // Captures by reference, which works because it is called only within this method. It returns
    // the row so that the description can be adjusted afterwards.
    const auto addInfoRow = [&](const QString& objectName, const QString& label, const QString& value,
                                std::function<void()> onTap, const QString& copyValue = {}, bool multiLine = false) {
        auto* row = new InfoValueRow(owner, label, value, copyValue, std::move(onTap), multiLine);
        row->setObjectName(objectName);
        profile->addRow(row);
        return row;
    };
    addInfoRow(QStringLiteral("group-name"), texts.chatGroupName(), m_shownName, [self] {
        if (self) self->renameGroup();
    });
    // Copied, because the callback runs after `details` may have been replaced.
    const QString description = details.description;
    const bool isOwner = m_gating.isOwner;
    QWidget* descriptionRow = addInfoRow(
        QStringLiteral("group-description"), texts.chatGroupDescription(),
        description.isEmpty() ? texts.commonNotSet() : description,
        [self, &owner, chatId, description, isOwner] {
            if (self)
                fireAndForget(openGroupDescriptionEditorPage(owner, self->pageContext(), chatId, description, isOwner),
                              QStringLiteral("group_info.description"));
        },
        {}, true);
    // Takes the second label in the row as the value, which depends on InfoValueRow creating its
    // caption first. value(1) gives null if there are fewer than two. The height is capped at two
    // lines: a line spacing of 20 allows 40 pixels.
    if (QLabel* value = descriptionRow->findChildren<QLabel*>().value(1)) {
        value->setMaximumHeight(value->fontMetrics().lineSpacing() * 2);
    }
    addInfoRow(QStringLiteral("group-announcements"), texts.chatGroupAnnouncementTitle(), texts.chatGroupAnnouncementEntryHint(),
               [self] {
                   if (self) self->openAnnouncements();
               });
    // Has no tap action; the id is passed a second time as the value to copy.
    addInfoRow(QStringLiteral("group-im-id"), texts.commonImId(), chatId, {}, chatId);
    column->addWidget(profile);

    if (showAgents) {
        column->addSpacing(12);
        auto* card = new InfoCard(list);
        QWidget* row = drillInRow(owner, texts.agentGovernanceTitle(), [self, &owner, chatId] {
            if (self) fireAndForget(openAgentGovernancePage(owner, self->pageContext(), chatId), QStringLiteral("group_info.agents"));
        });
        row->setObjectName(QStringLiteral("group-agents"));
        card->addRow(row);
        column->addWidget(card);
    }
    if (m_gating.isOwner) {
        column->addSpacing(12);
        auto* card = new InfoCard(list);
        QWidget* row = drillInRow(owner, texts.chatGroupManageTitle(), [self, &owner, chatId] {
            if (self) fireAndForget(openGroupManagePage(owner, self->pageContext(), chatId), QStringLiteral("group_info.manage"));
        });
        row->setObjectName(QStringLiteral("group-manage"));
        card->addRow(row);
        column->addWidget(card);
    }
    if (details.isGroup()) {
        column->addSpacing(12);
        auto* card = new InfoCard(list);
        auto* row = new InfoValueRow(owner, texts.chatGroupMyNicknameLabel(),
                                     m_myNickname.isEmpty() ? texts.commonNotSet() : m_myNickname, {}, [self] {
                                         if (self) self->editNickname();
                                     });
        row->setObjectName(QStringLiteral("group-nickname"));
        card->addRow(row);
        column->addWidget(card);
    }
    column->addSpacing(12);
    {
        auto* card = new InfoCard(list);
        // The tile gets only the chat id. The mute state is not in the key, so switching it does
        // not by itself rebuild the list.
        auto* mute = new MuteSwitchTile(owner, chatId);
        mute->setObjectName(QStringLiteral("group-mute"));
        card->addRow(mute);
        column->addWidget(card);
    }
    column->addSpacing(24);
    Scheduler& scheduler = **owner.read(schedulerProvider);
    // Only the owner gets this cell, while leaving is offered to everyone, with a separate message
    // for the owner.
    if (m_gating.isOwner) {
        auto* dissolve = new DangerActionCell(scheduler, icons::kDeleteForever, texts.chatDissolveGroupTitle(), [self] {
            if (self) self->dissolveGroup();
        });
        dissolve->setObjectName(QStringLiteral("group-dissolve"));
        column->addWidget(dissolve);
        column->addSpacing(12);
    }
    auto* leave = new DangerActionCell(scheduler, icons::kLogout, texts.chatLeaveGroupTitle(), [self] {
        if (self) self->leaveGroup();
    });
    leave->setObjectName(QStringLiteral("group-leave"));
    column->addWidget(leave);
    column->addSpacing(40);
    // Takes up the spare height when the list is shorter than the view, so the cards keep to the
    // top.
    column->addStretch(1);

    // setWidget() takes ownership of the list and turns its background fill on, so switching the
    // fill off has to come after it.
    scroll->setWidget(list);
    // The scroll area makes the list opaque, and an opaque list is moved by copying its pixels;
    // inside the sheet's rounded mask that copy leaves stale pixels down the left edge. The page's
    // own fill already shows through a transparent list, so it is repainted instead.
    list->setAutoFillBackground(false);
    m_scroll = scroll;
    m_body = scroll;
    m_layout->addWidget(scroll, 1);
    // Queued because the new scroll bar has no range until the list has been laid out; setting 300
    // right away would be clamped to 0. If the list has become shorter, the value is clamped to
    // its new end. With `scroll` as context object, the call is dropped if another rebuild deletes
    // it first.
    if (scrolled > 0) {
        QMetaObject::invokeMethod(
            scroll, [scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); }, Qt::QueuedConnection);
    }
}

void GroupInfoPage::setUploadingAvatar(bool uploading) {
    if (m_uploadingAvatar == uploading) return;
    m_uploadingAvatar = uploading;
    // The flag is part of the key, so this passes the unchanged check in rebuild(). Without
    // details the flag is just stored and takes effect when the list is next built.
    if (m_details) rebuild(*m_details, m_myId, m_showAgents);
}

// Three cases: someone who cannot manage the group sees the picture, a manager of a group without
// one goes straight to choosing it, and a manager of a group with one gets a menu with both.
void GroupInfoPage::tapAvatar() {
    if (!m_details || m_uploadingAvatar) return;
    // Copied because the menu may call `view` after the details have been replaced.
    const QString avatarUrl = m_details->avatarUrl;
    const QPointer<GroupInfoPage> self(this);
    const auto view = [self, avatarUrl] {
        if (!self) return;
        openFileViewer(self->container(), self.data(),
                       ViewerContent{.type = ViewerContentType::image,
                                     .url = Env::resolveFileUrl(avatarUrl),
                                     .name = QStringLiteral("group_avatar.jpg")});
    };
    if (!m_gating.canManage) {
        if (!avatarUrl.isEmpty()) view();
        return;
    }
    if (avatarUrl.isEmpty()) {
        changeGroupAvatar();
        return;
    }
    const AppLocalizations& texts = activeAppLocalizations();
    const QColor ink = ThemeContext::instance().palette().menuIcon;
    QList<AppSheetAction> actions{
        {.label = texts.chatGroupAvatarView(), .icon = AppIcons::icon(icons::kImage, ink), .onTap = view},
        {.label = texts.chatGroupAvatarChange(),
         .icon = AppIcons::icon(icons::kPhotoLibrary, ink),
         .onTap = [self] {
             if (self) self->changeGroupAvatar();
         }},
    };
    // Looked up at the moment of the tap, since every rebuild makes a new row. The page itself is
    // the anchor if the row is not there.
    QWidget* anchor = part(QStringLiteral("group-avatar"));
    fireAndForget(showAdaptiveActionMenu(anchor ? anchor : this, std::move(actions)), QStringLiteral("group_info.avatar_menu"));
}

void GroupInfoPage::changeGroupAvatar() {
    fireAndForget(GroupInfoActions::changeAvatar(&container(), QPointer<GroupInfoPage>(this), m_chatId),
                  QStringLiteral("group_info.avatar"));
}

void GroupInfoPage::renameGroup() {
    fireAndForget(GroupInfoActions::rename(&container(), pageContext(), m_chatId, m_shownName),
                  QStringLiteral("group_info.rename"));
}

void GroupInfoPage::editNickname() {
    fireAndForget(editMyGroupNickname(&container(), pageContext(), m_chatId, m_myNickname),
                  QStringLiteral("group_info.nickname"));
}

void GroupInfoPage::openAnnouncements() {
    const qint64 revision = m_details ? m_details->announcementRevision : 0;
    // The revision now shown is passed on as dismissed before the announcement page opens.
    container().read(groupAnnouncementPrefsProvider).dismiss(m_chatId, revision);
    fireAndForget(openGroupAnnouncementPage(container(), pageContext(), m_chatId), QStringLiteral("group_info.announcements"));
}

void GroupInfoPage::leaveGroup() {
    // The owner flag only selects the message in the dialog.
    fireAndForget(GroupInfoActions::leaveOrDissolve(&container(), pageContext(), m_chatId, false, m_gating.isOwner),
                  QStringLiteral("group_info.leave"));
}

void GroupInfoPage::dissolveGroup() {
    // Checks the role again at the time of the call, although the cell is built only for owners.
    if (!m_gating.isOwner) return;
    fireAndForget(GroupInfoActions::leaveOrDissolve(&container(), pageContext(), m_chatId, true, true),
                  QStringLiteral("group_info.dissolve"));
}

}  // namespace ostrel
