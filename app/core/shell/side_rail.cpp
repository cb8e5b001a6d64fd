/*
 * Draws the desktop's side rail: a column of tabs, two further entries, and a foot with the sync
 * status and the account's avatar. The owner passes the current path to setLocation, which marks
 * the matching entry; a click goes through openTab, which switches the route and then reloads that
 * tab's data. render watches the providers and passes their values to showBadge and rebuildAvatar,
 * while placeBadges and placeFoot do the positioning. Badges are children of the rail and not of
 * the items, so they must be placed again whenever they or the items change.
 */
#include "app/core/shell/side_rail.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/rail_badge_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/router/desktop_router.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/web/web_services.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/core/shell/rail_item.h"
#include "app/core/shell/shortcut_hint.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/downloads/logic/download_badge_providers.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/history_sync/presentation/sync_monitor.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/presentation/local_agents_rail_item.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace ostrel {

namespace {

// The label is a pointer to a member function, not a string, so render can ask for the text again
// after a language change.
struct RailPrimaryTab {
    const char* path;
    int selectedIcon;
    int unselectedIcon;
    QString (AppLocalizations::*label)() const;
};

// The order matters: a tab's index here is also its index in m_tabs and m_badges, its number in
// the Ctrl hint less one, and the fixed index render passes to showBadge. Moving a row means
// changing those calls as well.
const RailPrimaryTab kRailPrimaryTabs[] = {
    {"/chat", icons::kChatBubble, icons::kChatBubbleOutlineAlt, &AppLocalizations::chatTabTitle},
    {"/contacts", icons::kPeople, icons::kPeopleOutline, &AppLocalizations::contactsTabTitle},
    {"/moments", icons::kSentimentFilled, icons::kSentimentSatisfiedAlt, &AppLocalizations::momentsTitle},
    {"/downloads", icons::kFolder, icons::kFolderOutline, &AppLocalizations::downloadsTitle},
};

const QString kRailGlimletPath = QStringLiteral("/glimlet");
const QString kRailLocalAgentsPath = QStringLiteral("/local-agents");
constexpr std::chrono::milliseconds kRailInactiveFade{160};

/// The opaque tap area of the avatar at the rail's foot.
class RailAvatarButton final : public QWidget {
public:
    RailAvatarButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("railAvatar"));
        setFixedSize(SideRail::kWidth, SideRail::kAvatarBox);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Accepting the press makes this widget the mouse grabber, so the release arrives here even
    // when the pointer has left it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A release outside the area cancels the click, as with an ordinary button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

/// The sheen over the rail's top while the window is in the background; never takes a click.
class RailInactiveGradient final : public QWidget {
public:
    // The tween is held by reference and must outlive the painting of this widget; each change of
    // its value schedules a repaint.
    RailInactiveGradient(motion::Tween& opacity, QWidget* parent) : QWidget(parent), m_opacity(opacity) {
        setObjectName(QStringLiteral("railInactiveGradient"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&opacity, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal opacity = m_opacity.real();
        if (opacity <= 0.0) return;
        QPainter painter(this);
        painter.setOpacity(opacity);
        const QColor top = ThemeContext::instance().palette().sideRail;
        // The lower end is the same colour with zero alpha, so the sheen fades out without
        // drifting toward another hue.
        QColor bottom = top;
        bottom.setAlpha(0);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        painter.fillRect(rect(), gradient);
    }

private:
    motion::Tween& m_opacity;
};

}  // namespace

// Signed out gives an empty account. The name is the nickname, or the username when the nickname
// is empty.
const Provider<RailAccount> railAccountProvider(QStringLiteral("railAccountProvider"), [](Ref& ref) {
    const std::optional<User>& user = ref.watch(authProvider).state().user;
    if (!user) return RailAccount{};
    return RailAccount{.userId = user->id,
                       .name = !user->nickname.isEmpty() ? user->nickname : user->username,
                       .avatarUrl = user->avatarUrl};
});

// One badge wins, in the order ask, dot, count. For example (false, true, 3) gives a dot and the 3
// is dropped, while (false, false, 3) gives a count of 3; a count of zero or less shows nothing.
RailBadge railBadge(bool askWaiting, bool dot, int count) {
    if (askWaiting) return {RailBadge::Kind::ask, 0};
    if (dot) return {RailBadge::Kind::dot, 0};
    if (count > 0) return {RailBadge::Kind::count, count};
    return {};
}

SideRail::SideRail(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("sideRail"));
    setFixedWidth(kWidth);
    const AppLocalizations& texts = activeAppLocalizations();
    // The table is indexed with m_tabs' size, so m_tabs must not be longer than kRailPrimaryTabs.
    for (int index = 0; index < int(m_tabs.size()); ++index) {
        const RailPrimaryTab& tab = kRailPrimaryTabs[index];
        const QString path = QString::fromLatin1(tab.path);
        m_tabs[index] =
            new GlyphRailItem(tab.selectedIcon, tab.unselectedIcon, (texts.*tab.label)(),
                              shortcutHint(QString::number(index + 1)), [this, path] { openTab(path); }, this);
        // Drops the leading slash: "/chat" becomes "railTabchat".
        m_tabs[index]->setObjectName(QStringLiteral("railTab") + path.mid(1));
    }
    m_glimlet = new GlyphRailItem(icons::kApps, icons::kApps, QStringLiteral("Glimlet"), QString(),
                                  [this] { openTab(kRailGlimletPath); }, this);
    m_glimlet->setObjectName(QStringLiteral("railGlimlet"));
    m_localAgents = new LocalAgentsRailItem(container, texts.localAgentsTitle(), shortcutHint(QStringLiteral("5")), false,
                                            [this] { openTab(kRailLocalAgentsPath); }, this);
    m_syncStatus = new SyncStatusIcon(container, this);
    // The status icon can appear or change after layout, so the foot is placed again each time it
    // reports that.
    connect(m_syncStatus, &SyncStatusIcon::shownChanged, this, &SideRail::placeFoot);
    m_avatarBox = new RailAvatarButton([this] { openAvatarMenu(); }, this);

    // Starts at 0, which is the look of an active window.
    m_inactiveFade = new motion::Tween(0.0, kRailInactiveFade, motion::linear(), this);
    m_inactiveGradient = new RailInactiveGradient(*m_inactiveFade, this);
    // Only a reported change counts: until the platform says otherwise the window is taken as active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setApplicationActive(state == Qt::ApplicationActive); });
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &SideRail::applyTheme);
    // Comes last because render touches the tabs, both extra entries, the avatar box and the
    // gradient, which must all exist by then.
    renderNow();
}

SideRail::~SideRail() = default;

QSize SideRail::sizeHint() const {
    // The 2 stands for the Glimlet and local agents entries; with four tabs the items take 6 × 48
    // = 288 pixels.
    const int entries = int(m_tabs.size()) + 2;
    return {kWidth, kTopGap + entries * RailItem::kHeight + m_syncStatus->height() + kAvatarBox + kAvatarBottom};
}

// The path is kept because openTab later compares it with the clicked entry to detect a repeated
// click.
void SideRail::setLocation(const QString& path) {
    m_location = path;
    const int selected = selectedTabIndex();
    for (int index = 0; index < int(m_tabs.size()); ++index) m_tabs[index]->setSelected(index == selected);
    m_glimlet->setSelected(glimletSelected());
    m_localAgents->setSelected(localAgentsSelected());
}

// Matches by prefix, so a page below a tab keeps it selected: "/chat/42" gives 0. A path such as
// "/glimlet" gives -1, which deselects all the primary tabs.
int SideRail::selectedTabIndex() const {
    for (int index = 0; index < int(m_tabs.size()); ++index) {
        if (m_location.startsWith(QLatin1String(kRailPrimaryTabs[index].path))) return index;
    }
    return -1;
}

bool SideRail::glimletSelected() const { return m_location.startsWith(kRailGlimletPath); }

bool SideRail::localAgentsSelected() const { return m_location.startsWith(kRailLocalAgentsPath); }

// Listed from top to bottom; resizeEvent stacks the items in exactly this order.
QList<RailItem*> SideRail::items() const {
    QList<RailItem*> all(m_tabs.begin(), m_tabs.end());
    all << m_glimlet << m_localAgents;
    return all;
}

RailBadge SideRail::badgeOf(int tabIndex) const { return m_badges.at(tabIndex).value; }

// The value is the sheen's opacity, so going to the background fades it in and coming back fades
// it out.
void SideRail::setApplicationActive(bool active) { m_inactiveFade->animateTo(active ? 0.0 : 1.0); }

// The location is compared before the router switches, since the switch may lead to a new
// setLocation and make every click look like a repeated one. The reload at the end runs on each
// click, even when there is no router.
void SideRail::openTab(const QString& path) {
    if (container().isDisposed()) return;
    // A click on the entry already shown asks its page to go back to the top of its list.
    if (m_location.startsWith(path)) container().read(tabDoubleTapProvider).request(path);
    if (const std::shared_ptr<AppRouter> router = *container().read(appRouterProvider))
        switchPrimaryTabByPath(*router, path);
    refreshTab(path);
}

// Starts the reload that belongs to the path without waiting for it. A path without a branch, such
// as the Glimlet entry's, reloads nothing, and an empty reloader function is skipped.
void SideRail::refreshTab(const QString& path) {
    ProviderContainer& state = container();
    if (state.isDisposed()) return;
    if (path == QLatin1String("/chat")) {
        fireAndForget(state.read(chatListProvider).load(), QStringLiteral("rail.refresh_chats"));
    } else if (path == QLatin1String("/contacts")) {
        if (const FriendsReloader reload = *state.read(friendsReloaderProvider)) reload();
    } else if (path == QLatin1String("/moments")) {
        if (const MomentsFeedReloader reload = *state.read(momentsFeedReloaderProvider)) reload();
    } else if (path == QLatin1String("/local-agents")) {
        fireAndForget(state.read(localAgentHostProbeProvider).refresh(), QStringLiteral("rail.refresh_probes"));
    } else if (path == QLatin1String("/downloads")) {
        fireAndForget(state.read(downloadsProvider).refresh(), QStringLiteral("rail.refresh_downloads"));
    }
}

void SideRail::openAvatarMenu() {
    if (container().isDisposed()) return;
    const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider);
    if (!menus) {
        qInfo().noquote() << "[rail] no context menu service";
        return;
    }
    // The menu opens beside the avatar if that is on screen, otherwise at the middle of the rail's
    // right edge, and for a rail without a size at a point derived from the window's height.
    QPointF anchor;
    if (m_avatarBox->isVisible() && !m_avatarBox->size().isEmpty()) {
        const QRect box(m_avatarBox->mapToGlobal(QPoint(0, 0)), m_avatarBox->size());
        // QRect::right() is the last pixel inside the box, hence the + 1 before the gap of 4: a
        // box at x 100 that is 72 wide has right() 171 and an anchor at 176.
        anchor = QPointF(box.right() + 1 + 4, box.center().y() + 16);
    } else if (!size().isEmpty()) {
        anchor = QPointF(mapToGlobal(QPoint(width(), height() / 2)));
    } else {
        anchor = QPointF(kWidth, window() ? window()->height() : 0);
    }

    const AppLocalizations& texts = activeAppLocalizations();
    const QColor ink = ThemeContext::instance().palette().menuIcon;
    ProviderContainer* owner = &container();
    // The menu's callbacks can run after the rail is gone, so they capture a QPointer, which turns
    // null then, and the container instead of this.
    const QPointer<QWidget> context(this);
    const auto openSettings = [owner, context](SettingsDoor door) {
        if (owner->isDisposed()) return;
        if (door == SettingsDoor::agents) desktopOpenAgentPanel(*owner, context);
        else desktopOpenSettings(*owner, context);
    };
    ContextMenuItem general;
    general.label = texts.settingsDoorGeneral();
    general.icon = AppIcons::icon(icons::kTune, ink);
    general.shortcut = shortcutHint(QStringLiteral(","));
    general.onTap = [openSettings] { openSettings(SettingsDoor::general); };
    ContextMenuItem agents;
    agents.label = texts.settingsDoorAgents();
    agents.icon = AppIcons::icon(icons::kSmartToy, ink);
    agents.shortcut = shortcutHint(QStringLiteral(","), true);
    agents.onTap = [openSettings] { openSettings(SettingsDoor::agents); };
    fireAndForget(menus->showDesktopContextMenu(this, anchor, {general, agents}, ContextMenuPlacement{.growUp = true}),
                  QStringLiteral("rail.avatar_menu"));
}

// Reads the watched state and brings badges, highlight, avatar and texts in line with it. It can
// run often, so showBadge and the account comparison keep unchanged widgets alive.
void SideRail::render() {
    const bool askWaiting = *watch(pendingAskMarkProvider);
    const bool unreadChats = *watch(unreadChatCountProvider) > 0;
    const int friendRequests = *watch(railFriendRequestCountProvider);
    const int downloading = *watch(downloadingCountProvider);
    const bool downloadsUnseen = watch(downloadsUnseenProvider).state();
    showBadge(0, railBadge(askWaiting, unreadChats, 0));
    showBadge(1, railBadge(false, friendRequests > 0, 0));
    showBadge(2, RailBadge{});
    // A dot outranks a count in railBadge, so the unseen mark is held back while downloads run:
    // two running downloads show 2, and the dot comes only once none is left.
    showBadge(3, railBadge(false, downloadsUnseen && downloading == 0, downloading));

    const std::shared_ptr<GlimletRuntimeRegistry> glimlets = *watch(glimletRuntimeRegistryProvider);
    m_glimlet->setHighlighted(glimlets && !glimlets->warmHosts().isEmpty());

    const RailAccount account = *watch(railAccountProvider);
    if (m_account != account) rebuildAvatar(account);
    // Needed after showBadge, because a new badge starts at the rail's origin and its width
    // depends on its content.
    placeBadges();
    // A render also follows a language change.
    const AppLocalizations& texts = activeAppLocalizations();
    for (int index = 0; index < int(m_tabs.size()); ++index)
        m_tabs[index]->setLabel((texts.*kRailPrimaryTabs[index].label)(), shortcutHint(QString::number(index + 1)));
    m_localAgents->setLabel(texts.localAgentsTitle(), shortcutHint(QStringLiteral("5")));
    // An account name is the same in each language and was set by rebuildAvatar; only the generic
    // text used without a name has to be translated again.
    if (!m_account || m_account->name.isEmpty()) {
        m_avatarBox->setToolTip(texts.desktopRailAccountTooltip());
        m_avatarBox->setAccessibleName(texts.desktopRailAccountTooltip());
    }
}

// Replaces a tab's badge widget when its value changes. The second half of the test checks that a
// widget exists exactly when the kind calls for one, so a badge whose widget is missing is built
// again. The caller has to run placeBadges afterwards.
void SideRail::showBadge(int tabIndex, RailBadge badge) {
    TabBadge& shown = m_badges[tabIndex];
    if (shown.value == badge && (badge.kind == RailBadge::Kind::none) == shown.widget.isNull()) return;
    shown.value = badge;
    delete shown.widget;
    if (badge.kind == RailBadge::Kind::none) return;
    UnreadBadge::Options options;
    options.ringColor = ThemeContext::instance().palette().hoverFill;
    options.dot = badge.kind == RailBadge::Kind::dot;
    if (badge.kind == RailBadge::Kind::ask) options.label = QStringLiteral("?");
    options.count = badge.count;
    auto* widget = new UnreadBadge(options, this);
    widget->setObjectName(badge.kind == RailBadge::Kind::ask ? QStringLiteral("chat-rail-ask")
                                                             : QStringLiteral("railBadge%1").arg(tabIndex));
    // Lets clicks on the badge reach the tab beneath it.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->resize(widget->sizeHint());
    // Qt does not show a child by itself when it is added to a parent that is already visible.
    widget->show();
    shown.widget = widget;
}

void SideRail::placeBadges() {
    for (int index = 0; index < int(m_badges.size()); ++index) {
        UnreadBadge* badge = m_badges[index].widget;
        if (!badge) continue;
        // boxRect is in the item's own coordinates, so the item's position is added to get the
        // rail's.
        const QRect box = m_tabs[index]->boxRect().translated(m_tabs[index]->pos());
        // The dot sits closer to the corner than the pills.
        const bool dot = m_badges[index].value.kind == RailBadge::Kind::dot;
        // Badges are aligned by their right edge, so a wider count grows to the left. With the 40
        // pixel box centred in a 72 pixel item, the box starts at x 16: a dot ends at 16 + 40 + 4
        // = 60, a pill at 64.
        const int right = box.x() + box.width() + (dot ? 4 : 8);
        const int top = box.y() - (dot ? 2 : 5);
        badge->move(right - badge->width(), top);
        badge->raise();
    }
    // The badges were just raised, so the sheen has to be lifted back above them.
    m_inactiveGradient->raise();
}

// Builds the picture anew, as its options are handed over at construction. The account is stored
// first, so the next render with an equal one leaves the avatar alone.
void SideRail::rebuildAvatar(const RailAccount& account) {
    m_account = account;
    delete m_avatar;
    UnifiedAvatarOptions options;
    options.name = account.name.isEmpty() ? QStringLiteral("?") : account.name;
    options.size = 36;
    options.avatarUrl = account.avatarUrl;
    options.toneKey = account.userId;
    options.accentRing = true;
    auto* avatar = new UnifiedAvatar(container(), options, m_avatarBox);
    avatar->setObjectName(QStringLiteral("railAvatarPicture"));
    // Clicks pass through the picture to the button that holds it.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->setFixedSize(36, 36);
    avatar->move((kWidth - 36) / 2, (kAvatarBox - 36) / 2);
    avatar->show();
    m_avatar = avatar;
    const QString label = account.name.isEmpty() ? activeAppLocalizations().desktopRailAccountTooltip() : account.name;
    m_avatarBox->setToolTip(label);
    // Screen readers name the button after the account, as the tooltip does.
    m_avatarBox->setAccessibleName(label);
}

void SideRail::applyTheme() {
    // The badges' rings are cut in the rail's colour.
    for (int index = 0; index < int(m_badges.size()); ++index) {
        const RailBadge badge = m_badges[index].value;
        // Clearing the stored value and deleting the widget gets past showBadge's check for an
        // unchanged badge, which would otherwise keep a ring in the old theme's colour.
        m_badges[index].value = RailBadge{};
        delete m_badges[index].widget;
        showBadge(index, badge);
    }
    placeBadges();
    update();
}

void SideRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().hoverFill);
}

void SideRail::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    int y = kTopGap;
    // Items come first and placeBadges last, because badge positions are worked out from where the
    // items now stand.
    for (RailItem* item : items()) {
        item->move(0, y);
        y += RailItem::kHeight;
    }
    placeFoot();
    m_inactiveGradient->setGeometry(0, 0, kWidth, kTopGap);
    placeBadges();
}

// Works upward from the bottom edge: the avatar first, then the status icon centred directly above
// it.
void SideRail::placeFoot() {
    const int avatarTop = height() - kAvatarBottom - kAvatarBox;
    m_avatarBox->move(0, avatarTop);
    m_syncStatus->move((kWidth - m_syncStatus->width()) / 2, avatarTop - m_syncStatus->height());
    // sizeHint includes the status icon's height, so a surrounding layout has to be told to ask
    // for it again.
    updateGeometry();
}

}  // namespace ostrel
