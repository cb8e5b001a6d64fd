/*
 * Shows one user's or agent's profile and runs the actions offered on it. Each render gathers
 * provider data into one Shown value and rebuilds the page only when that value differs from the
 * last. The cards call action methods, which check m_shown and, for longer work, start static
 * coroutines. These hold the page through a QPointer and take their data by value, because the
 * page can close while they wait. Chat opening, a confirmed deletion and an agent's removal end in
 * dismiss(), which leaves the modal or the current page.
 */
#include "app/features/contacts/presentation/user_profile_page.h"

#include "app/core/network/api_exception.h"
#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/agent_page_openers.h"
#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/shell/deep_links.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/logic/sent_friend_requests_notifier.h"
#include "app/features/contacts/presentation/contacts_kit.h"
#include "app/features/contacts/presentation/contacts_links.h"
#include "app/features/contacts/presentation/friend_request_pages.h"
#include "app/features/contacts/presentation/peer_dnd.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kProfileHeaderAvatarSize = 88;

// Tells an answer of the service from other failures by rethrowing the stored error and looking at
// its type. ApiException gives true; a null pointer or any other exception gives false. render()
// uses this to choose between the "gone" view and the error view.
bool profileIsServiceRefusal(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// Sends clicks to `onTap`; the child draws.
class ProfileClickArea final : public QWidget {
public:
    ProfileClickArea(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        // The attribute covers the child and everything inside it, so clicks fall through to this
        // widget. It also means that selectable text inside the child cannot be selected with the
        // mouse.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // An empty `onTap` makes a plain container: no hand cursor, and a click does nothing.
        if (m_onTap) setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release and only inside the widget, so dragging off before letting go
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

/// A label and a value on one row of the info card.
QWidget* profileInfoRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->addWidget(contactsLabel(label, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, row));
    // The stretch pushes the value to the right edge, away from its label.
    layout->addStretch(1);
    auto* text = contactsLabel(value, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, row);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    return row;
}

}  // namespace

// Builds a Markdown link: the share message in square brackets, then the user's link in round
// ones. Brackets in the nickname would end the link text early, so they are removed first: "Bo
// [x](y)" becomes "Bo xy". A nickname of only brackets or spaces leaves nothing, and the user id
// takes its place.
QString profileShareCardText(const QString& nickname, const QString& userId, const AppLocalizations& l10n) {
    QString name = nickname;
    for (const QChar c : {u'[', u']', u'(', u')'}) name.remove(c);
    name = name.trimmed();
    if (name.isEmpty()) name = userId;
    return QLatin1Char('[') + l10n.profileShareCardMessage(name) + QStringLiteral("](") + DeepLink::buildUserLink(userId) +
           QLatin1Char(')');
}

/// The watch() of the page for the display helpers of the providers.
struct ProfileWatcher {
    // Lets watchFriendDisplay register its reads as reads of the page. It holds a plain pointer
    // and is used only within the render that creates it.
    UserProfilePage* self;
    template <typename P>
    typename P::Value watch(const P& provider) {
        return self->watchFor(provider);
    }
};

UserProfilePage::UserProfilePage(ProviderContainer& container, QString userId, QWidget* parent)
    : ConsumerWidget(container, parent), m_userId(std::move(userId)) {
    setObjectName(QStringLiteral("userProfilePage"));
    // The actions call their dialogs through m_dialogs and hand a copy of it to the coroutine, so
    // the function objects do not depend on the page while a dialog is open.
    m_dialogs.input = [](QWidget* context, AppInputDialogOptions options) {
        return showAppInputDialog(context, std::move(options));
    };
    m_dialogs.confirm = [](QWidget* context, AppConfirmDialogOptions options) {
        return showAppConfirmDialog(context, std::move(options));
    };
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    // The palette is set through followTheme so that the canvas colour is applied again when the
    // theme changes; autoFillBackground then paints it.
    followTheme(this, [this] {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        setPalette(colours);
    });
}

UserProfilePage::~UserProfilePage() = default;

bool UserProfilePage::insideModal() const {
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container().read(desktopModalScopeLookupProvider);
    // Without a lookup, or with no scope around the page, it counts as standing outside a modal.
    // The cast is there because the lookup takes a non-const widget.
    return lookup && lookup->of(const_cast<UserProfilePage*>(this));
}

void UserProfilePage::render() {
    Shown shown;
    // The body is chosen in this order: a live value, a settled error, then the cached profile.
    // With none of them, the default of Shown stays.
    const AsyncValue<UserProfile> live = watch(userProfileProvider(m_userId));
    const std::shared_ptr<UserCache> users = *watch(userCacheProvider);
    const std::optional<UserProfile> cached = users ? users->peekProfile(m_userId) : std::nullopt;
    shown.me = *watch(currentUserIdProvider);
    if (live.hasValue()) {
        // A value wins even when an error or a reload is reported with it, so known content stays
        // on screen during a refresh.
        shown.profile = live.value();
        shown.body = Body::content;
    } else if (live.hasError() && !live.isLoading()) {
        // A service answer is taken to mean that the account is gone, while other failures, such
        // as a lost connection, show an error text. Both come before the cached profile, which
        // therefore only bridges the time until the live result is there.
        if (profileIsServiceRefusal(live.error())) {
            shown.body = Body::gone;
            // The last known nickname and avatar are kept if the cache has them; without a
            // nickname the general name for deleted users is used.
            shown.goneName = cached && !cached->nickname.isEmpty() ? cached->nickname
                                                                   : activeAppLocalizations().userDeletedDisplayName();
            shown.goneAvatar = cached ? cached->avatarUrl : QString();
        } else {
            shown.body = Body::error;
            shown.error = humanError(live.error());
        }
    } else if (cached) {
        // The cached profile fills the page while the live one is still loading. It goes through
        // the same steps below, so cards and remark are there from the start.
        shown.profile = cached;
        shown.body = Body::content;
    }

    if (shown.profile) {
        const UserProfile& p = *shown.profile;
        const FriendListState& friends = watch(friendsProvider).state();
        // Has three states: empty while the friend list is unknown, so that the cards can tell
        // this from "not a friend"; false when the list failed to load; otherwise whether the id
        // is in the list.
        std::optional<bool> isFriend;
        if (friends.hasError()) {
            isFriend = false;
        } else if (const auto list = friends.valueOrNull()) {
            isFriend = std::any_of(list->begin(), list->end(), [&](const Friendship& f) { return f.id == p.id; });
        }
        for (const Chat& chat : watch(chatListProvider).state().items) {
            // Chats without a peer are skipped, and the first chat whose peer matches wins. Its id
            // decides hasDirectChat and later goes to the do-not-disturb row.
            if (chat.peer && chat.peer->id == p.id) {
                shown.chatId = chat.id;
                break;
            }
        }
        shown.facts = ProfileFacts{
            .isSelf = p.id == shown.me,
            .isAgent = p.isAgent(),
            .isMyAgent = p.isMyAgent(shown.me),
            .isFriend = isFriend,
            .hasDirectChat = shown.chatId.has_value(),
            .momentsHidden = watch(momentAuthorPrefsProvider).state().isHidden(p.id),
        };
        shown.remark = watch(friendRemarkProvider)->value(p.id);
        shown.requestSent = watch(sentFriendRequestsProvider).state().contains(p.id);
        // The owner's name is looked up only for somebody else's agent with a known owner. In
        // other cases ownerName stays empty.
        if (p.isAgent() && !shown.facts.isMyAgent && !p.ownerId.isEmpty()) {
            ProfileWatcher watcher{this};
            shown.ownerName = watchFriendDisplay(watcher, p.ownerId).name;
        }
    }
    // The share button sits in the sheet's header, not in the page's body, so it is handled before
    // the early return and keeps its own record of the last state.
    placeShareAction(shown.profile.has_value());
    // A rebuild replaces the scroll area and so loses the scroll position. Comparing first keeps
    // provider changes that alter nothing visible from doing that. Whatever build() displays has
    // to be part of Shown for this to hold.
    if (m_shown && *m_shown == shown) return;
    m_shown = shown;
    build(shown);
}

// Replaces the whole content. The members set at the top must come before the builders run, since
// buildHeader() reads m_displayName and the action methods later pass it on.
void UserProfilePage::build(const Shown& shown) {
    delete m_content;
    m_body = shown.body;
    // Only a known profile gets cards; in the loading, error and gone states the set is the
    // default one.
    m_cards = shown.profile ? profileCardsFor(shown.facts) : ProfileCards{};
    // The user's own remark goes before the nickname: nickname "Ann" with remark "Boss" shows
    // "Boss", and an empty remark shows "Ann".
    m_displayName = shown.profile ? (shown.remark.isEmpty() ? shown.profile->nickname : shown.remark) : QString();
    const AppLocalizations& l10n = activeAppLocalizations();
    if (shown.body == Body::loading) {
        m_content = new AppLoadingView(24, this);
        m_layout->addWidget(m_content);
        return;
    }
    if (shown.body == Body::error) {
        m_content = new ErrorState(nullptr, l10n.profileLoadFailedWithError(shown.error), ErrorState::kDefaultIcon, this);
        m_layout->addWidget(m_content);
        return;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profileScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The viewport does not paint its own background, so the page's canvas colour shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 20, 20, 40);
    column->setSpacing(12);
    if (shown.body == Body::gone) {
        column->addWidget(buildGone(shown));
    } else {
        column->addWidget(buildHeader(shown));
        column->addWidget(buildInfoCard(shown));
        QPointer<UserProfilePage> self(this);
        // Turns a method of the page into a callback that does nothing once the page is gone. The
        // method pointer is copied into the inner lambda, so the callback stays valid after
        // build() returns.
        const auto act = [self](void (UserProfilePage::*method)()) {
            return [self, method] {
                if (self) (self->*method)();
            };
        };
        // Puts each action into a card of its own. The order of the calls below is the order on
        // the page.
        const auto addCard = [&](QWidget* row) {
            auto* card = new ContactsCard(inner);
            card->addRow(row);
            column->addWidget(card);
        };
        if (m_cards.sendMessage)
            addCard(new ProfileActionRow(icons::kChatBubble, l10n.profileSendMessage(), {}, act(&UserProfilePage::startChat)));
        if (m_cards.friendRequest) {
            // Once a request is out, the row stays in place with another text and no callback, so
            // a second request cannot be started from here.
            addCard(shown.requestSent ? new ProfileActionRow(icons::kPersonAdd, l10n.contactsRequestSent(), {}, nullptr)
                                      : new ProfileActionRow(icons::kPersonAdd, l10n.contactsAddFriend(), {},
                                                             act(&UserProfilePage::openAddContact)));
        }
        // The chat id may be empty, in which case the tile and its page deal with the moments
        // only.
        if (m_cards.doNotDisturb) addCard(new PeerDndTile(container(), shown.profile->id, shown.chatId));
        if (m_cards.manageAgent)
            addCard(new ProfileActionRow(icons::kSmartToy, l10n.profileAgentManageTitle(), l10n.profileAgentManageSubtitle(),
                                         act(&UserProfilePage::manageAgent)));
        if (m_cards.reportOrBlock)
            addCard(new ProfileActionRow(icons::kBlock, l10n.profileReportOrBlock(), {}, act(&UserProfilePage::reportOrBlock)));
        if (m_cards.deleteFriend)
            addCard(new ProfileActionRow(icons::kPersonRemove, l10n.profileDeleteFriend(), {},
                                         act(&UserProfilePage::deleteFriend), true));
    }
    // The stretch takes up the spare height, so that the cards stay at the top of a tall window.
    column->addStretch(1);
    scroll->setWidget(inner);
    m_content = scroll;
    m_layout->addWidget(scroll);
}

QWidget* UserProfilePage::buildHeader(const Shown& shown) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const UserProfile& p = *shown.profile;
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("profileHeader"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(8);
    UnifiedAvatarOptions avatar;
    avatar.name = m_displayName;
    avatar.isAgent = p.isAgent();
    avatar.size = kProfileHeaderAvatarSize;
    avatar.avatarUrl = p.avatarUrl;
    avatar.toneKey = p.id;
    QPointer<UserProfilePage> self(this);
    // Without an avatar URL the click area gets an empty function, so the placeholder picture
    // shows no hand cursor and opens no viewer.
    auto* picture = new ProfileClickArea(new UnifiedAvatar(container(), avatar), p.avatarUrl.isEmpty() ? std::function<void()>() : [self] {
        if (self) self->openAvatar();
    });
    picture->setObjectName(QStringLiteral("profileAvatar"));
    column->addWidget(picture, 0, Qt::AlignHCenter);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    auto* name = contactsLabel(m_displayName, AppTextStyles::titleLarge(), &AppPalette::textPrimary, header);
    name->setObjectName(QStringLiteral("profileName"));
    name->setWordWrap(true);
    // Limits a wrapped name to two lines plus 4 pixels: with a line spacing of 28 the label may be
    // 60 high, and longer names are cut off.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 4);
    // This stretch and its twin after the badge keep name and badge together in the middle.
    nameRow->addStretch(1);
    nameRow->addWidget(name);
    if (p.isAgent()) {
        // The user's own agent and somebody else's get different badge texts; the same text is set
        // as the accessible name for screen readers.
        auto* badge = new AgentBadge(shown.facts.isMyAgent ? l10n.agentMyAgent() : l10n.agentKindGeneric(), header);
        badge->setObjectName(QStringLiteral("profileAgentBadge"));
        badge->setAccessibleName(shown.facts.isMyAgent ? l10n.agentMyAgent() : l10n.agentKindGeneric());
        nameRow->addWidget(badge, 0, Qt::AlignVCenter);
    }
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    const ProfileCards cards = profileCardsFor(shown.facts);
    if (cards.remarkLine) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // With a remark set, the title already shows it, so this line gives the real nickname.
        // Without one it invites the user to set a remark. Either way a click opens the editor.
        auto* text = contactsLabel(shown.remark.isEmpty() ? l10n.profileRemarkSetEntry()
                                                          : l10n.profileRemarkNicknameLine(p.nickname),
                                   AppTextStyles::bodySmall(), &AppPalette::textSecondary, line);
        text->setObjectName(QStringLiteral("profileRemarkLine"));
        auto* icon = new QLabel(line);
        // The pixmap has its colour drawn in, so it must be made again on a theme change; the
        // label's pixel ratio keeps it sharp on high-density screens.
        followTheme(icon, [icon] {
            icon->setPixmap(AppIcons::pixmap(icons::kEdit, 14, ThemeContext::instance().palette().textTertiary,
                                             icon->devicePixelRatioF()));
        });
        row->addWidget(text);
        row->addWidget(icon);
        auto* click = new ProfileClickArea(line, [self] {
            if (self) self->editRemark();
        });
        click->setObjectName(QStringLiteral("profileRemarkEntry"));
        column->addWidget(click, 0, Qt::AlignHCenter);
    }
    if (!p.bio.isEmpty()) {
        auto* bio = contactsLabel(p.bio, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, header);
        bio->setObjectName(QStringLiteral("profileBio"));
        bio->setWordWrap(true);
        bio->setAlignment(Qt::AlignHCenter);
        column->addWidget(bio);
    }
    if (cards.sharedByLine) {
        // The owner's name can be empty, for instance when the agent's ownerId is, and then a
        // general text without a name is used.
        auto* shared = contactsLabel(shown.ownerName.isEmpty() ? l10n.profileAgentSharedByFriend()
                                                               : l10n.profileAgentSharedBy(shown.ownerName),
                                     AppTextStyles::bodySmall(), &AppPalette::textTertiary, header);
        shared->setObjectName(QStringLiteral("profileSharedBy"));
        shared->setAlignment(Qt::AlignHCenter);
        column->addWidget(shared);
    }
    return header;
}

QWidget* UserProfilePage::buildInfoCard(const Shown& shown) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const UserProfile& p = *shown.profile;
    auto* card = new ContactsCard;
    card->setObjectName(QStringLiteral("profileInfoCard"));
    QWidget* idRow = profileInfoRow(l10n.commonImId(), p.id, card);
    QPointer<UserProfilePage> self(this);
    // The row is guarded apart from the page, because a rebuild can delete the row while the page
    // lives on.
    QPointer<QWidget> anchor(idRow);
    // The whole row is the click target, and a click copies the id. The id is copied into the
    // callback because `p` refers to data of this build.
    auto* copyId = new ProfileClickArea(idRow, [self, anchor, id = p.id] {
        if (!self) return;
        ProviderContainer* container = &self->container();
        // The coroutine lambda captures nothing and gets all it needs as parameters. Its closure
        // is a temporary that is gone after the first suspension, whereas parameters are kept in
        // the coroutine's frame.
        fireAndForget(
            [](ProviderContainer* c, QPointer<QWidget> context, QPointer<QWidget> at, QString text) -> QCoro::Task<void> {
                auto copying = copyTextResiliently(*c, context, std::move(text));
                const bool copied = co_await std::move(copying);
                // The check mark appears only after a successful copy, and only if the row it is
                // anchored to still exists. The container is tested before the scheduler is read
                // from it.
                if (copied && at && !c->isDisposed()) showInAnchorCheck(at, **c->read(schedulerProvider));
            }(container, self.data(), anchor, id),
            QStringLiteral("profile copy id"));
    });
    copyId->setObjectName(QStringLiteral("profileImId"));
    card->addRow(copyId);
    // The platform line and its divider go in together, so an agent without a platform leaves no
    // doubled divider.
    if (p.isAgent() && !p.platform.isEmpty()) {
        card->addRow(new ThemedDivider(20, card));
        card->addRow(profileInfoRow(l10n.profileSourcePlatform(), p.platform, card));
    }
    card->addRow(new ThemedDivider(20, card));
    card->addRow(profileInfoRow(l10n.profileType(), p.isAgent() ? l10n.profileTypeAgent() : l10n.profileTypeFriend(), card));
    return card;
}

// Shows a user the service no longer returns. There is no profile in this state, so the id comes
// from m_userId and the name and avatar from what render() took from the cache.
QWidget* UserProfilePage::buildGone(const Shown& shown) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("profileGone"));
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    UnifiedAvatarOptions avatar;
    avatar.name = shown.goneName;
    avatar.size = kProfileHeaderAvatarSize;
    avatar.avatarUrl = shown.goneAvatar;
    avatar.gone = true;
    // The same kind of key as in the normal header, the user id, goes into the avatar's tone here.
    avatar.toneKey = m_userId;
    column->addWidget(new UnifiedAvatar(container(), avatar, view), 0, Qt::AlignHCenter);
    auto* name = contactsLabel(shown.goneName, AppTextStyles::titleLarge(), &AppPalette::textPrimary, view);
    name->setObjectName(QStringLiteral("profileGoneName"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto* note = contactsLabel(l10n.profileAccountGoneNote(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary, view);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    auto* card = new ContactsCard(view);
    card->addRow(profileInfoRow(l10n.commonImId(), m_userId, card));
    column->addWidget(card);
    return view;
}

void UserProfilePage::placeShareAction(bool known) {
    // Does nothing if the state is the one last asked for, so renders that leave it unchanged
    // queue no work.
    if (m_shareFor == known) return;
    m_shareFor = known;
    QPointer<UserProfilePage> self(this);
    ProviderContainer* owner = &container();
    // After the frame: the sheet may still be on its way in, and restores its previous actions
    // when a sub-page over this one is popped.
    QMetaObject::invokeMethod(
        this,
        [self, owner, known] {
            // The call runs in a later turn of the event loop, when the page may be gone or the
            // container disposed. Both are tested before the lookup is read.
            if (!self || owner->isDisposed()) return;
            const std::shared_ptr<DesktopModalScopeLookup> lookup = *owner->read(desktopModalScopeLookupProvider);
            DesktopModalScope* scope = lookup ? lookup->of(self) : nullptr;
            // Outside a modal there is no header to put the button in, so the page then has no
            // share action.
            if (!scope) return;
            if (!known) {
                // Without a profile there is nothing to share, so the actions are cleared. Queued
                // calls run in the order they were posted, which lets the latest state win.
                scope->setHeaderActions({});
                return;
            }
            const AppLocalizations& l10n = activeAppLocalizations();
            auto* share = new ModalChromeActionButton(AppIcons::icon(icons::kShare, ThemeContext::instance().palette().textPrimary),
                                                      l10n.profileShareCard(), [self] {
                                                          if (self) self->shareCard();
                                                      });
            share->setObjectName(QStringLiteral("profileShare"));
            scope->setHeaderActions({share});
        },
        Qt::QueuedConnection);
}

// Finds a row by its exact, localized title, or gives null. The search goes through all levels, so
// the row inside the do-not-disturb tile is found as well.
ProfileActionRow* UserProfilePage::actionRow(const QString& title) const {
    for (ProfileActionRow* row : findChildren<ProfileActionRow*>())
        if (row->title() == title) return row;
    return nullptr;
}

// Closes the page with `result`. In a modal the whole root entry is popped, sub-pages included;
// elsewhere only the nearest page, and only if there is one to go back to. Without a navigator
// nothing happens. The page may be destroyed by this, so callers do it last or go on with local
// values only.
void UserProfilePage::dismiss(const QVariant& result) {
    if (insideModal()) {
        if (const std::shared_ptr<PageNavigator> navigator = *container().read(pageNavigatorProvider))
            navigator->popRoot(this, result);
        return;
    }
    if (const std::shared_ptr<PageNavigator> navigator = *container().read(pageNavigatorProvider))
        if (navigator->nearestCanPop(this)) navigator->popNearest(this, result);
}

void UserProfilePage::startChat() {
    // Needs a profile on screen, and m_busy turns a second click away while the first chat is
    // still being resolved.
    if (!m_shown || !m_shown->profile || m_busy) return;
    const UserProfile& p = *m_shown->profile;
    fireAndForget(runStartChat(this, &container(), p.id, m_displayName, p.isAgent()), QStringLiteral("profile start chat"));
}

QCoro::Task<void> UserProfilePage::runStartChat(QPointer<UserProfilePage> self, ProviderContainer* container,
                                                QString peerId, QString name, bool isAgent) {
    // A QCoro task runs at once up to its first suspension, so the page that started it is still
    // there, and the flag is set before another click can be handled.
    self->m_busy = true;
    QString chatId;
    try {
        // Only the lookup of the chat id is inside the try block. If it fails, the flag is
        // released and a notice shown, provided that the page still exists, and no navigation
        // follows.
        auto resolving = resolveDirectChatIdIn(container, peerId);
        chatId = co_await std::move(resolving);
    } catch (...) {
        if (self) {
            self->m_busy = false;
            showPageSnack(*container, PageContext{self.data(), self.data()}, activeAppLocalizations().profileOpenChatFailed(),
                          AppSnackType::error);
        }
        co_return;
    }
    if (!self || container->isDisposed()) co_return;
    // Released before dismiss(), after which the page may no longer be there to write to.
    self->m_busy = false;
    // The name is percent-encoded so that a space or "&" in it cannot break the query. Chat "c1"
    // with the person "u2" named "Ann Lee" gives "/chat/c1?name=Ann%20Lee&agent=false&peerId=u2".
    const QString location = QStringLiteral("/chat/") + chatId + QStringLiteral("?name=") +
                             QString::fromLatin1(QUrl::toPercentEncoding(name)) + QStringLiteral("&agent=") +
                             (isAgent ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("&peerId=") +
                             peerId;
    // The router is fetched and the location built before the page closes, so that the last step
    // needs nothing from the page. Closing first lets the chat open without the profile sheet on
    // top.
    const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider);
    self->dismiss();
    if (router) router->go(location);
}

void UserProfilePage::editRemark() {
    // Refused while a chat is being opened, because the page is about to close then.
    if (!m_shown || !m_shown->profile || m_busy) return;
    fireAndForget(runEditRemark(this, &container(), m_shown->profile->id, m_shown->remark, m_dialogs),
                  QStringLiteral("profile remark"));
}

// Asks for a new remark, saves it and reloads the friend list. The dialog allows an empty text,
// which is saved like any other and so takes the remark away.
QCoro::Task<void> UserProfilePage::runEditRemark(QPointer<UserProfilePage> self, ProviderContainer* container,
                                                 QString peerId, QString current, Dialogs dialogs) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto asking = dialogs.input(self, AppInputDialogOptions{.title = l10n.profileRemarkLabel(),
                                                            .hint = l10n.profileRemarkHint(),
                                                            .initialValue = current,
                                                            .allowEmpty = true,
                                                            .maxLength = 60});
    const std::optional<QString> text = co_await std::move(asking);
    // Stops without a notice when the dialog was cancelled, the text is unchanged, or the page or
    // container went away while the dialog was open.
    if (!text || *text == current || !self || container->isDisposed()) co_return;
    try {
        const std::shared_ptr<FriendsRepository> friends = *container->read(friendsRepositoryProvider);
        // A missing repository is turned into an exception so that it ends in the general failure
        // notice below, like other errors that did not come from the service.
        if (!friends) throw AppException(QStringLiteral("signed out"));
        auto saving = friends->setRemark(peerId, *text);
        co_await std::move(saving);
        if (container->isDisposed()) co_return;
        // The success notice waits for the reload, so the friend list is already up to date when
        // it appears.
        auto reloading = container->read(friendsProvider).load();
        co_await std::move(reloading);
        showPageSnack(*container, PageContext{self.data(), self.data()}, l10n.profileRemarkSaved(), AppSnackType::success);
    } catch (const ApiException& refused) {
        // A refusal by the service shows its own readable reason; the catch-all below has only a
        // general text to offer.
        showPageSnack(*container, PageContext{self.data(), self.data()}, humanError(refused, l10n), AppSnackType::error);
    } catch (...) {
        showPageSnack(*container, PageContext{self.data(), self.data()}, l10n.profileRemarkFailed(), AppSnackType::error);
    }
}

void UserProfilePage::deleteFriend() {
    if (!m_shown || !m_shown->profile || m_busy) return;
    fireAndForget(runDeleteFriend(this, &container(), m_shown->profile->id, m_displayName, m_dialogs),
                  QStringLiteral("profile delete friend"));
}

// Asks first, then deletes, reloads the friend list and closes the page. The name is only for the
// question; the deletion goes by id.
QCoro::Task<void> UserProfilePage::runDeleteFriend(QPointer<UserProfilePage> self, ProviderContainer* container,
                                                   QString peerId, QString name, Dialogs dialogs) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto asking = dialogs.confirm(self, AppConfirmDialogOptions{.title = l10n.profileDeleteFriend(),
                                                                .message = l10n.profileDeleteFriendConfirm(name),
                                                                .confirmLabel = l10n.commonDelete(),
                                                                .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The last point at which closing the page stops the deletion. Once the request is sent, it
    // runs to its end without the page.
    if (!confirmed || !self || container->isDisposed()) co_return;
    try {
        const std::shared_ptr<FriendsRepository> friends = *container->read(friendsRepositoryProvider);
        if (!friends) throw AppException(QStringLiteral("signed out"));
        auto deleting = friends->deleteFriend(peerId);
        co_await std::move(deleting);
    } catch (...) {
        // On failure the page stays open, so the user can try again; without a page the failure
        // goes unreported.
        if (self) showPageSnack(*container, PageContext{self.data(), self.data()}, l10n.profileDeleteFriendFailed(), AppSnackType::error);
        co_return;
    }
    if (container->isDisposed()) co_return;
    // The reload comes before the test of the page, because the friend list must drop the entry
    // even if the profile was closed meanwhile. It is not awaited, so the page closes without
    // delay.
    fireAndForget(container->read(friendsProvider).load(), QStringLiteral("profile friends reload"));
    if (!self) co_return;
    // The notice needs the page as its context and therefore comes before dismiss().
    showPageSnack(*container, PageContext{self.data(), self.data()}, l10n.profileFriendDeleted(), AppSnackType::success);
    self->dismiss();
}

void UserProfilePage::manageAgent() {
    if (!m_shown || !m_shown->profile) return;
    // Passes a copy of the profile, since a render during the visit to the agent page can replace
    // m_shown.
    fireAndForget(runManageAgent(this, &container(), *m_shown->profile), QStringLiteral("profile manage agent"));
}

QCoro::Task<void> UserProfilePage::runManageAgent(QPointer<UserProfilePage> self, ProviderContainer* container,
                                                  UserProfile profile) {
    auto opening = openAgentManageForProfile(*container, PageContext{self.data(), self.data()}, std::move(profile));
    const bool removed = co_await std::move(opening);
    // The page closes only if the agent was removed, and passes `true` on as its result; otherwise
    // the user comes back to the profile.
    if (removed && self && !container->isDisposed()) self->dismiss(true);
}

void UserProfilePage::shareCard() {
    if (!m_shown || !m_shown->profile) return;
    const ContactTextForwarder forward = *container().read(contactTextForwarderProvider);
    // The forwarder is an optional function: while none is installed, the button does nothing.
    if (!forward) return;
    const UserProfile& p = *m_shown->profile;
    // The card is made from the nickname, not from m_displayName, so the user's private remark is
    // not sent to others.
    fireAndForget(forward(PageContext{this, this}, profileShareCardText(p.nickname, p.id, activeAppLocalizations())),
                  QStringLiteral("profile share card"));
}

void UserProfilePage::reportOrBlock() {
    if (!m_shown || !m_shown->profile) return;
    const ContactModerationOpener open = *container().read(contactModerationOpenerProvider);
    if (!open) return;
    // The opener gets the id to act on and the displayed name, which is the remark if one is set.
    // As with sharing, an empty opener makes this a no-op.
    fireAndForget(open(this, m_shown->profile->id, m_displayName), QStringLiteral("profile report or block"));
}

void UserProfilePage::openAvatar() {
    // The header gives no click action without an avatar, but the test is repeated here because
    // the URL is used right below.
    if (!m_shown || !m_shown->profile || m_shown->profile->avatarUrl.isEmpty()) return;
    ViewerContent content;
    // The stored avatar address is resolved to a full file URL for the viewer. The file name is
    // fixed and says nothing about the actual image format.
    content.url = Env::resolveFileUrl(m_shown->profile->avatarUrl);
    content.name = QStringLiteral("avatar.jpg");
    openFileViewer(container(), this, content);
}

void UserProfilePage::openAddContact() {
    if (!m_shown || !m_shown->profile) return;
    // No greeting is passed, so the new page has no preset and falls back to its self-introduction
    // if the field stays empty.
    fireAndForget(pushModalSubPage(container(), PageContext{this, this}, new AddContactPage(container(), m_shown->profile->id),
                                   activeAppLocalizations().contactsAddContactTitle()),
                  QStringLiteral("profile add contact"));
}

}  // namespace ostrel
