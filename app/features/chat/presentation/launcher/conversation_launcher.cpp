/*
 * Shows the launcher's tiles in an overlay popover and opens the page that belongs to the picked
 * one. openConversationLauncher() waits for showConversationLauncherPopover(), reports the closing
 * through onClosed, and only then hands the pick to runConversationLauncherAction(). Inside the
 * popover, the grid's callbacks close the route, and the value given to that close is what the
 * waiting coroutine receives. The frame widget is larger than the visible box by a shadow margin,
 * which the frame and the route must both count in the same way. Widgets may go away during a
 * wait, so they are held in guarded pointers and checked before further use.
 */
#include "app/features/chat/presentation/launcher/conversation_launcher.h"

#include "app/core/network/api_client.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/providers/agent_page_openers.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/presentation/conversation_detail.h"
#include "app/features/chat/presentation/conversation_search_page.h"
#include "app/features/chat/presentation/groups/group_admin_pages.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/features/chat/presentation/media/conversation_files_page.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_page.h"
#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

const Logger launcherLog(QStringLiteral("conversation_launcher"));

constexpr qreal kLauncherMaxWidth = 320;
// Equals kLauncherTop + kLauncherEdge (24 + 16), so a box of the greatest height still fits
// between the top and bottom bounds of placeConversationLauncher(). Change the three together.
constexpr qreal kLauncherHeightReserve = 40;
constexpr qreal kLauncherAnchorGap = 8;
constexpr qreal kLauncherEdge = 16;
constexpr qreal kLauncherTop = 24;
constexpr qreal kLauncherSidePadding = 20;
constexpr int kLauncherPadding = 16;
constexpr qreal kLauncherRadius = 16;
/// Room around the box for its shadows, which reach 8 + 24 below it.
constexpr int kLauncherShadowMargin = 32;
/// Where the popover opens without an anchor: this far in from the right edge, this far down.
constexpr qreal kLauncherFallbackInset = 16;
constexpr qreal kLauncherFallbackTop = 48;

// Built anew for each paint, so after a theme change a plain update() is enough to show the new
// colours.
KitBoxDecoration launcherBoxDecoration() {
    const AppPalette palette = ThemeContext::instance().palette();
    const auto shadow = [&palette](int alpha, qreal dy, qreal blur) {
        QColor colour = palette.black;
        colour.setAlpha(alpha);
        return BoxShadow{colour, QPointF(0, dy), blur};
    };
    // Black at 4 %, 4 % and 3 %.
    return KitBoxDecoration{palette.surface, kLauncherRadius, palette.divider, 0.5,
                            {shadow(10, 1, 3), shadow(10, 4, 12), shadow(8, 8, 24)}};
}

/// The popover's box: the grid between 16 of padding above and below, drawn as a floating card.
/// A press on the shadow margin around it counts as outside; presses on the box stay there.
class LauncherBoxFrame final : public QWidget {
public:
    explicit LauncherBoxFrame(ConversationLauncherGrid* grid) : m_grid(grid) {
        setObjectName(QStringLiteral("conversationLauncherBox"));
        auto* layout = new QVBoxLayout(this);
        // The sides get the shadow margin alone, because the grid brings its own side padding
        // through its arguments. Above and below, the margin is 32 + 16 = 48.
        layout->setContentsMargins(kLauncherShadowMargin, kLauncherShadowMargin + kLauncherPadding, kLauncherShadowMargin,
                                   kLauncherShadowMargin + kLauncherPadding);
        layout->addWidget(grid);
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    }
    /// The box's size, shadow margin aside.
    QSize boxSize() const {
        // Taken from the grid's size hint and not from the current geometry, because the route
        // asks for it in order to decide that geometry. A grid of 320 x 300 gives a box of 320 x
        // 332.
        const QSize grid = m_grid->sizeHint();
        return {grid.width(), grid.height() + 2 * kLauncherPadding};
    }
    // The inverse of the growth in contentGeometry(): what the route adds on each side for the
    // shadows is taken off here, for both painting and hit testing.
    QRect boxRect() const {
        return rect().adjusted(kLauncherShadowMargin, kLauncherShadowMargin, -kLauncherShadowMargin, -kLauncherShadowMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBoxDecoration(painter, QRectF(boxRect()), launcherBoxDecoration());
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The margin belongs to this widget, so a press there does not land on the barrier and the
        // route has to be dismissed by hand.
        if (!boxRect().contains(event->position().toPoint())) {
            if (OverlayRoute* route = OverlayRoute::of(this)) route->dismiss();
        }
        // Accepted in both cases, so the press does not travel on to a parent widget.
        event->accept();
    }

private:
    ConversationLauncherGrid* m_grid;
};

OverlayRouteOptions launcherRouteOptions() {
    OverlayRouteOptions options;
    QColor barrier = ThemeContext::instance().palette().black;
    // 128 of 255 is about half opaque.
    barrier.setAlpha(128);
    options.barrier = barrier;
    options.barrierDismissible = true;
    options.escapeDismisses = true;
    options.transition = RouteTransition::fade;
    options.duration = std::chrono::milliseconds(150);
    return options;
}

/// The popover's route: the box placed under the anchor, laid out again when the tiles change.
class ConversationLauncherRoute final : public OverlayRoute {
public:
    // The anchor is expected in the overlay stack's coordinates, not in global ones; without a
    // value the fallback corner is used.
    explicit ConversationLauncherRoute(std::optional<QPointF> anchor)
        : OverlayRoute(launcherRouteOptions()), m_anchor(anchor) {
        setObjectName(QStringLiteral("conversationLauncherRoute"));
    }
    // The slot for the grid's tilesChanged signal: a different set of tiles changes the size hint
    // and with it the box.
    void refit() { relayout(); }

protected:
    // Bounds the wanted size, places the box, then grows the result by the shadow margin. With an
    // area of 1000 x 700, a box of 320 x 300 and the anchor at (980, 50), the box goes to (660,
    // 58) and the frame to (628, 26) with a size of 384 x 364.
    QRect contentGeometry(const QRect& area) const override {
        // The cast is unchecked, so the content of this route must be a LauncherBoxFrame; a null
        // content stays null and is caught below.
        auto* frame = static_cast<LauncherBoxFrame*>(content());
        if (!frame) return {};
        const QSizeF screen(area.size());
        const QSizeF box = QSizeF(frame->boxSize()).boundedTo(conversationLauncherMaxBox(screen));
        const QPointF anchor =
            m_anchor.value_or(QPointF(screen.width() - kLauncherFallbackInset, kLauncherFallbackTop));
        // Rounds outwards to whole pixels, so a fractional position never trims the box.
        const QRect placed = placeConversationLauncher(screen, box, anchor).toAlignedRect();
        return placed.adjusted(-kLauncherShadowMargin, -kLauncherShadowMargin, kLauncherShadowMargin,
                               kLauncherShadowMargin);
    }

private:
    std::optional<QPointF> m_anchor;
};

// Prefers the profile the provider has loaded and falls back to the one in the user cache, without
// waiting for either. Callers must cope with no profile, which is also the answer for an empty id.
std::optional<UserProfile> launcherPeerProfile(ProviderContainer& container, const QString& peerId) {
    if (peerId.isEmpty()) return std::nullopt;
    const AsyncValue<UserProfile> loaded = container.read(userProfileProvider(peerId));
    if (loaded.hasValue()) return loaded.value();
    return (*container.read(userCacheProvider))->peekProfile(peerId);
}

void launcherSnack(ProviderContainer& container, QWidget* context, const QString& text) {
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context, text, AppSnackType::error);
}

/// The console opens only with a token that is fresh by the REST client's rule; the token is
/// read from the session's store, never from the preferences, and goes to the page as it is.
QCoro::Task<void> openAgentConsole(ProviderContainer& container, QPointer<QWidget> context, QString peerId) {
    const std::optional<UserProfile> profile = launcherPeerProfile(container, peerId);
    // Ends without a notice: a peer with no known profile or no third-party agent id has no
    // console to open.
    if (!profile || profile->thirdPartyAgentId.isEmpty()) co_return;
    const TesslyAgentPageFactory makePage = *container.read(tesslyAgentPageProvider);
    if (!makePage) {
        launcherLog.w(QStringLiteral("no agent console page is installed; the console of %1 stays closed").arg(peerId));
        co_return;
    }
    // Both services are held as shared pointers in the coroutine, so they stay alive across the
    // wait below.
    const std::shared_ptr<ApiClient> api = *container.read(apiClientProvider);
    const std::shared_ptr<SessionTokens> tokens = *container.read(sessionTokensProvider);
    auto checking = api->ensureValidAccessToken();
    const bool valid = co_await std::move(checking);
    // The wait may outlast the widget or the session's container. The container is held by
    // reference only, so the object itself must still exist for this question to be asked.
    if (!context || container.isDisposed()) co_return;
    // Read after the check has finished, not before. A failed check, a missing store, and a
    // missing or empty token all lead to the same login notice.
    const std::optional<QString> token = valid && tokens ? tokens->accessToken() : std::nullopt;
    if (!token || token->isEmpty()) {
        launcherSnack(container, context, activeAppLocalizations().agentConsoleNeedLogin());
        co_return;
    }
    QWidget* page = makePage(profile->thirdPartyAgentId, *token);
    auto showing = pushAsModal(container, context, page, activeAppLocalizations().agentConsoleTitle(),
                               DesktopModalSize::standard);
    co_await std::move(showing);
}

}  // namespace

QSizeF conversationLauncherMaxBox(const QSizeF& screen) {
    // A screen lower than 40 gives a height of 0 and not a negative one.
    return {kLauncherMaxWidth, std::max<qreal>(0, screen.height() - kLauncherHeightReserve)};
}

QRectF placeConversationLauncher(const QSizeF& screen, const QSizeF& box, const QPointF& anchor) {
    // The box's right edge goes to the anchor unless that leaves less than 16 at the side. On a
    // screen 1000 wide with a box of 320 and the anchor at 990, x is min(670, 664) = 664. On one
    // 300 wide the bound is -36, and the left edge of 16 wins.
    const qreal w = box.width();
    const qreal h = box.height();
    // Where the screen is too small for both bounds, the left and top ones win.
    qreal x = std::max(kLauncherEdge, std::min(anchor.x() - w, screen.width() - w - kLauncherEdge));
    qreal y = anchor.y() + kLauncherAnchorGap;
    // With a screen 800 high, a box of 400 and the anchor at 500, the bottom would be 908, past
    // 784, so the box goes above the anchor at 500 - 8 - 400 = 92.
    if (y + h > screen.height() - kLauncherEdge) y = anchor.y() - kLauncherAnchorGap - h;
    // Catches a box that fits on neither side: 600 high with the anchor at 300 on the same screen
    // would flip to -308 and ends at 24, covering the anchor.
    y = std::max(kLauncherTop, std::min(y, screen.height() - h - kLauncherEdge));
    return {QPointF(x, y), box};
}

QCoro::Task<std::optional<ConversationLauncherAction>> showConversationLauncherPopover(
    ProviderContainer& container, QWidget* context, std::optional<QPointF> anchor, QString chatId, bool isGroup,
    bool selfChat, QString peerId) {
    OverlayStack* stack = context ? OverlayStack::of(context) : nullptr;
    // Without an overlay stack nothing can be shown, and the caller gets the same answer as for a
    // dismissal.
    if (!stack) co_return std::nullopt;
    std::optional<QPointF> anchorInStack;
    // The anchor comes in global coordinates, while the route places its box in those of the
    // stack.
    if (anchor) anchorInStack = QPointF(stack->mapFromGlobal(anchor->toPoint()));

    // Shared with the tiles, which may still take a click while the closed route fades out.
    auto routeGuard = std::make_shared<QPointer<ConversationLauncherRoute>>();
    // Kept apart from the route, because an app link is opened after the route has begun to close
    // and needs a widget that outlives it.
    QPointer<QWidget> opener = context;
    ProviderContainer* owner = &container;
    ConversationLauncherGridArgs grid;
    grid.peerId = peerId;
    grid.chatId = chatId;
    grid.isGroup = isGroup;
    grid.selfChat = selfChat;
    grid.sidePadding = kLauncherSidePadding;
    grid.showSearch = false;
    // The callbacks are needed before the route exists, so they reach it through the shared
    // pointer, which is filled once the route is made. The closing check lets only the first click
    // set the result.
    grid.onAction = [routeGuard](ConversationLauncherAction action) {
        if (*routeGuard && !(*routeGuard)->isClosing()) (*routeGuard)->close(QVariant(int(action)));
    };
    // Closes the route without a value, so the waiting coroutine reports no action and only the
    // app opens. The peer id goes along as part of the link's origin.
    grid.onOpenApp = [routeGuard, opener, owner, peerId](const GlimletApp& app) {
        if (!*routeGuard || (*routeGuard)->isClosing()) return;
        (*routeGuard)->close();
        GlimletLinkOrigin origin{app.name(), app.iconUrl(), peerId};
        fireAndForget(openMarkdownLink(*owner, opener, app.url(), std::move(origin)), QStringLiteral("launcher.app"));
    };
    // Leaves 16 free on both sides, in step with the placement: a stack 300 wide gives the tiles
    // 268, one of 352 or more gives the full 320.
    const qreal available = std::max<qreal>(0, std::min(kLauncherMaxWidth, stack->width() - 2 * kLauncherEdge));
    auto* tiles = new ConversationLauncherGrid(container, std::move(grid), available);
    auto* frame = new LauncherBoxFrame(tiles);
    auto* route = new ConversationLauncherRoute(anchorInStack);
    *routeGuard = route;
    QObject::connect(tiles, &ConversationLauncherGrid::tilesChanged, route, &ConversationLauncherRoute::refit);
    route->setContent(frame);
    auto pushing = stack->push(route);
    // Resumes when the route is finished, with the value that was passed to close().
    const QVariant picked = co_await std::move(pushing);
    // Validity tells a pick from a dismissal, not the number, so an action whose value is 0 still
    // counts.
    if (!picked.isValid()) co_return std::nullopt;
    co_return static_cast<ConversationLauncherAction>(picked.toInt());
}

QCoro::Task<void> openConversationLauncher(ProviderContainer& container, QWidget* context,
                                           std::optional<QPointF> anchor, ConversationLauncherArgs args) {
    QPointer<QWidget> guard = context;
    // The fields are passed one by one and args stays whole, since onClosed and the action still
    // need it afterwards.
    auto showing =
        showConversationLauncherPopover(container, context, anchor, args.chatId, args.isGroup, args.selfChat, args.peerId);
    const std::optional<ConversationLauncherAction> picked = co_await std::move(showing);
    // Called before the checks below, so the opener can reset its state after a dismissal too.
    if (args.onClosed) args.onClosed();
    if (!picked || !guard || container.isDisposed()) co_return;
    auto running = runConversationLauncherAction(container, guard, *picked, std::move(args));
    co_await std::move(running);
}

QCoro::Task<void> runConversationLauncherAction(ProviderContainer& container, QWidget* context,
                                                ConversationLauncherAction action, ConversationLauncherArgs args) {
    const AppLocalizations& texts = activeAppLocalizations();
    // For the console, which waits for a token check before it touches the widget; the other cases
    // pass the widget on at once.
    QPointer<QWidget> guard = context;
    const PageContext page{context, QPointer<QObject>(context)};
    switch (action) {
    case ConversationLauncherAction::profile: {
        auto opening = openConversationDetail(container, context, args.chatId, args.isGroup, args.peerId, args.name);
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::files: {
        auto opening = openConversationFiles(container, context, args.chatId, args.onLocateMessage);
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::search: {
        auto opening = pushAsModal(container, context, new ConversationSearchPage(container, args.chatId),
                                   texts.conversationSearchTitle());
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::manage: {
        std::optional<UserProfile> profile = launcherPeerProfile(container, args.peerId);
        // The manage page needs a profile to start from; if none is loaded or cached, the tile
        // does nothing.
        if (!profile) co_return;
        auto opening = openAgentManageForProfile(container, page, std::move(*profile));
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::groupAnnouncement: {
        // The banner goes first, so it is not waiting in the room when the page closes.
        const AsyncValue<ConversationDetails> details = container.read(conversationDetailsProvider(args.chatId));
        // Dismisses the revision known right now. If the details have not loaded yet, revision 0
        // is passed, and the page opens either way.
        container.read(groupAnnouncementPrefsProvider)
            .dismiss(args.chatId, details.hasValue() ? details.value().announcementRevision : 0);
        auto opening = openGroupAnnouncementPage(container, page, args.chatId);
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::groupAgents: {
        auto opening = openAgentGovernancePage(container, page, args.chatId);
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::tesslyConsole: {
        auto opening = openAgentConsole(container, guard, args.peerId);
        co_await std::move(opening);
        co_return;
    }
    case ConversationLauncherAction::chatWallpaper: {
        auto opening = pushAsModal(container, context, new ChatWallpaperPage(container, args.chatId),
                                   texts.chatWallpaperTitle());
        co_await std::move(opening);
        co_return;
    }
    }
}

}  // namespace ostrel
