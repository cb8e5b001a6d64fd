/*
 * Builds the tiles of a chat's launcher and lays them out in rows, with a scrolling area once
 * there are more than two. The grid's shapeNow() reads the group's agents, or the peer's profile
 * and own agent's apps, from watched providers and reduces them to a Shape, the plain list of
 * actions and apps to show. render() compares that with the last Shape, and a difference leads to
 * rebuild() and then tilesChanged(). Tiles don't act on a press themselves: they call the
 * callbacks passed in the grid's arguments. App tiles additionally watch their app's identity, so
 * a label can change without the grid being built again.
 */
#include "app/features/chat/presentation/launcher/conversation_launcher_grid.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/glimlet/glimlet_favicon.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/tile_grid_metrics.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

// The square and label gap also enter cappedHeight(), so a change here moves the height at which
// the tiles are cut off when scrolling.
constexpr int kLauncherSquare = 56;
constexpr int kLauncherSquareRadius = 12;
constexpr int kLauncherIconSize = 24;
constexpr int kLauncherLabelGap = 8;
// The tile gap separates neighbours within a row and the run gap separates the rows; both go to
// the WrapLayout, and rebuild() repeats the tile gap in its width sum.
constexpr int kLauncherTileGap = 12;
constexpr int kLauncherRunGap = 16;
constexpr int kLauncherColumnsMax = 4;
constexpr int kLauncherConsoleMark = 32;
const QString kLauncherConsoleAsset = QStringLiteral(":/ostrel/brand/tessly_mark.svg");

/// The rounded square of a tile, with the icon drawn in the primary text colour when no widget
/// stands in for it.
class LauncherTileSquare final : public QWidget {
public:
    LauncherTileSquare(std::optional<QColor> background, int iconCodePoint, QWidget* parent)
        : QWidget(parent), m_background(background), m_icon(iconCodePoint) {
        setFixedSize(kLauncherSquare, kLauncherSquare);
        // With no background given, the colour is looked up at paint time, so a theme change needs
        // nothing but a repaint.
        repaintOnThemeChange(this);
    }
    // Turned off when a widget fills the square; the icon code, 0 for such tiles, is then never
    // drawn.
    void setShowsIcon(bool shows) { m_showsIcon = shows; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_background.value_or(ThemeContext::instance().palette().hoverFill));
        painter.drawRoundedRect(QRectF(rect()), kLauncherSquareRadius, kLauncherSquareRadius);
        if (!m_showsIcon) return;
        // Centres the icon: (56 - 24) / 2 leaves 16 on each side.
        const qreal offset = (kLauncherSquare - kLauncherIconSize) / 2.0;
        AppIcons::paint(painter, QRectF(offset, offset, kLauncherIconSize, kLauncherIconSize), m_icon,
                        ThemeContext::instance().palette().textPrimary);
    }

private:
    std::optional<QColor> m_background;
    int m_icon;
    bool m_showsIcon = true;
};

/// The agent console's own mark, fitted into its square.
class LauncherConsoleMark final : public QWidget {
public:
    explicit LauncherConsoleMark(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("launcherConsoleMark"));
        setFixedSize(kLauncherConsoleMark, kLauncherConsoleMark);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer mark(kLauncherConsoleAsset);
        QSizeF fitted = mark.defaultSize().toSizeF();
        // Scales to the largest size that fits the 32 square without distortion. A 64 by 48
        // drawing becomes 32 by 24 and is then placed 4 down from the top.
        fitted.scale(QSizeF(size()), Qt::KeepAspectRatio);
        mark.render(&painter, QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
    }
};

// Gives an empty string for text that strict parsing rejects, and also for text without a host:
// "notes/today" parses as a relative path, so it is valid but hostless.
QString launcherHostOf(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() ? parsed.host() : QString();
}

}  // namespace

// ---- tiles ------------------------------------------------------------------------------------

ConversationLauncherTile::ConversationLauncherTile(Scheduler& scheduler, int iconCodePoint, QWidget* leading,
                                                   const QString& label, std::optional<QColor> background, qreal width,
                                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_leading(leading) {
    setObjectName(QStringLiteral("conversationLauncherTile"));
    // The box holds the square and label at the tile's width. It is wrapped by the hover lift,
    // which is in turn wrapped by the InkResponse, so the press covers the label as well as the
    // square.
    auto* box = new QWidget;
    box->setFixedWidth(int(width));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* square = new LauncherTileSquare(background, iconCodePoint, box);
    if (leading) {
        square->setShowsIcon(false);
        auto* squareLayout = new QHBoxLayout(square);
        squareLayout->setContentsMargins(0, 0, 0, 0);
        // Adding the widget to the square's layout makes the square its parent, which is how the
        // tile takes ownership of it.
        squareLayout->addWidget(leading, 0, Qt::AlignCenter);
    }
    column->addWidget(square, 0, Qt::AlignHCenter);
    column->addSpacing(kLauncherLabelGap);
    m_label = new ElidedLabel(label, box);
    m_label->setObjectName(QStringLiteral("conversationLauncherTileLabel"));
    m_label->setAlignment(Qt::AlignCenter);
    // The callback runs for the label and captures the label pointer instead of the tile, since
    // font and colour are all it touches.
    followTheme(m_label, [label = m_label] {
        const ThemeContext& theme = ThemeContext::instance();
        label->setFont(theme.font(AppTextStyles::bodySmall()));
        label->setColor(theme.palette().textSecondary);
    });
    column->addWidget(m_label);

    auto* lift = new TileHoverLift(box);
    auto* gestures = new InkResponse(scheduler, InkCallbacks{.onTap = std::move(onTap)}, lift, this);
    // The accessible name is separate from the visible label, so setLabel() has to update both.
    gestures->setAccessibleName(label);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gestures);
}

void ConversationLauncherTile::setLabel(const QString& label) {
    m_label->setText(label);
    // The InkResponse isn't kept as a member, so it is found among the children. App tiles depend
    // on this: they are built with an empty label and get their name from render().
    if (auto* gestures = findChild<InkResponse*>()) gestures->setAccessibleName(label);
}

QString ConversationLauncherTile::label() const { return m_label->text(); }

ConversationLauncherAppTile::ConversationLauncherAppTile(ProviderContainer& container, GlimletApp app,
                                                         std::optional<QColor> background,
                                                         qreal width, std::function<void()> onTap, QWidget* parent)
    : ConsumerWidget(container, parent), m_app(std::move(app)) {
    setObjectName(QStringLiteral("conversationLauncherAppTile"));
    // Reads m_app because the app parameter has already been moved from. Without an origin the
    // string stays empty, and render() then asks for no identity.
    m_origin = glimletOriginUrl(m_app.url()).value_or(QString());
    m_host = launcherHostOf(m_app.url());
    auto* favicon = new GlimletFavicon(container, m_app.url(), m_app.iconUrl(), 32, 24);
    m_tile = new ConversationLauncherTile(**container.read(schedulerProvider), 0, favicon, QString(), background, width,
                                          std::move(onTap), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tile);
    // Comes last because render() writes the label through m_tile and reads m_origin and m_host.
    renderNow();
}

void ConversationLauncherAppTile::render() {
    std::optional<GlimletIdentity> identity;
    // Watching, not just reading, lets the label follow when the identity arrives or changes.
    // Until then the name is resolved from the app's own name and host.
    if (!m_origin.isEmpty()) identity = *watch(glimletIdentityProvider(m_origin));
    const QString name = resolveGlimletName(m_app.name(), m_host, identity);
    // A name that is empty or merely repeats the host is replaced by the general label for unnamed
    // apps. When the host is empty, any non-empty name passes.
    m_tile->setLabel(!name.isEmpty() && name != m_host ? name : activeAppLocalizations().chatAppButtonUnnamed());
}

// ---- grid -------------------------------------------------------------------------------------

qreal ConversationLauncherGrid::cappedHeight() {
    // Two full rows and half of the third, which hints that there is more below. The gaps counted
    // are those after the first and second rows. With a label line of 16 this gives (16 + 56 + 8)
    // * 2.5 + 2 * 16 = 232.
    const AppTextStyle& label = AppTextStyles::bodySmall();
    const qreal line = label.size * label.height;
    return (line + kLauncherSquare + kLauncherLabelGap) * 2.5 + 2 * kLauncherRunGap;
}

ConversationLauncherGrid::ConversationLauncherGrid(ProviderContainer& container, ConversationLauncherGridArgs args,
                                                   qreal availableWidth, QWidget* parent)
    : ConsumerWidget(container, parent), m_args(std::move(args)), m_availableWidth(availableWidth) {
    setObjectName(QStringLiteral("conversationLauncherGrid"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout must be installed before this, since rebuild() fetches it with an unchecked cast
    // to QVBoxLayout.
    renderNow();
}

bool ConversationLauncherGrid::scrolls() const { return m_scroll != nullptr; }

QSize ConversationLauncherGrid::sizeHint() const {
    // Both are given their fixed size when built.
    const QWidget* shown = m_scroll ? static_cast<QWidget*>(m_scroll) : m_content;
    // Before the first build there is neither widget, and the invalid size tells Qt that there is
    // no preference.
    return shown ? shown->minimumSize() : QSize();
}

// Works out which tiles apply right now. Anything still loading counts as absent, so its tiles are
// missing at first and appear when the watched provider delivers and render() runs again.
ConversationLauncherGrid::Shape ConversationLauncherGrid::shapeNow() {
    bool groupHasAgents = false;
    bool isMyAgent = false;
    bool hasExternalAgent = false;
    QList<GlimletApp> apps;
    if (m_args.isGroup) {
        if (!m_args.chatId.isEmpty()) {
            const AsyncValue<QList<OwnerAgentSettings>> agents = watch(agentGroupSettingsProvider(m_args.chatId));
            // An agent list that is loading, failed without a value, or empty gives no agents
            // tile.
            groupHasAgents = agents.hasValue() && !agents.value().isEmpty();
        }
    } else if (!m_args.peerId.isEmpty()) {
        const AsyncValue<UserProfile> loaded = watch(userProfileProvider(m_args.peerId));
        // While the profile has no loaded value, a cached one is used if there is one, so the
        // peer's tiles needn't wait. The cache is read without watching; the profile provider is
        // what brings later changes.
        const std::optional<UserProfile> profile =
            loaded.hasValue() ? std::optional<UserProfile>(loaded.value())
                              : (*container().read(userCacheProvider))->peekProfile(m_args.peerId);
        if (profile) {
            isMyAgent = profile->isMyAgent(*watch(currentUserIdProvider));
            hasExternalAgent = !profile->thirdPartyAgentId.isEmpty();
            // Apps are listed just for one's own agent. Both conditions are needed, as the list is
            // requested by agent id.
            if (isMyAgent && !profile->agentId.isEmpty()) {
                const AsyncValue<QList<GlimletApp>> listed = watch(agentGlimletProvider(profile->agentId));
                if (listed.hasValue()) apps = listed.value();
            }
        }
    }

    Shape shape;
    using Action = ConversationLauncherAction;
    // The order of these appends is the order of the tiles on screen; the enum's own order plays
    // no part. Apps follow after all actions. Files and wallpaper have no condition, so there are
    // at least two tiles.
    if (!m_args.selfChat) shape.actions << Action::profile;
    if (m_args.isGroup) shape.actions << Action::groupAnnouncement;
    if (isMyAgent) shape.actions << Action::manage;
    if (groupHasAgents) shape.actions << Action::groupAgents;
    if (m_args.showSearch) shape.actions << Action::search;
    shape.actions << Action::files << Action::chatWallpaper;
    if (hasExternalAgent) shape.actions << Action::tesslyConsole;
    shape.apps = apps;
    return shape;
}

void ConversationLauncherGrid::render() {
    const Shape shape = shapeNow();
    // m_shape is empty at first, so the first render always builds. Later an equal Shape returns
    // here, which keeps the tiles and their hover state when a provider reports something that
    // doesn't affect them.
    if (m_shape == shape) return;
    m_shape = shape;
    rebuild(shape);
    Q_EMIT tilesChanged();
}

ConversationLauncherTile* ConversationLauncherGrid::actionTile(ConversationLauncherAction action, qreal width) {
    const AppLocalizations& texts = activeAppLocalizations();
    // These stay 0 and null unless the case sets them: an action supplies either an icon or a
    // leading widget.
    int icon = 0;
    QString label;
    QWidget* leading = nullptr;
    switch (action) {
    case ConversationLauncherAction::profile:
        icon = m_args.isGroup ? icons::kGroup : icons::kPerson;
        label = texts.profileModalTitle();
        break;
    case ConversationLauncherAction::groupAnnouncement:
        icon = icons::kCampaign;
        label = texts.chatGroupAnnouncementTitle();
        break;
    case ConversationLauncherAction::manage:
        icon = icons::kSmartToy;
        label = texts.conversationLauncherManage();
        break;
    case ConversationLauncherAction::groupAgents:
        icon = icons::kSmartToy;
        label = texts.conversationLauncherAgents();
        break;
    case ConversationLauncherAction::search:
        icon = icons::kSearch;
        label = texts.conversationSearchTitle();
        break;
    case ConversationLauncherAction::files:
        icon = icons::kFolderOutline;
        label = texts.downloadsTitle();
        break;
    case ConversationLauncherAction::chatWallpaper:
        icon = icons::kWallpaper;
        label = texts.chatWallpaperTitle();
        break;
    case ConversationLauncherAction::tesslyConsole:
        leading = new LauncherConsoleMark;
        // The console's product name, the same in every language.
        label = QStringLiteral("Tessly");
        break;
    }
    // The press handler holds its own copy of the callback and no pointer to the grid. An unset
    // callback makes the press do nothing.
    const std::function<void(ConversationLauncherAction)> onAction = m_args.onAction;
    return new ConversationLauncherTile(**container().read(schedulerProvider), icon, leading, label, m_args.tileColor,
                                        width, [onAction, action] {
                                            if (onAction) onAction(action);
                                        });
}

void ConversationLauncherGrid::rebuild(const Shape& shape) {
    delete m_scroll;
    m_scroll = nullptr;
    delete m_content;
    m_content = nullptr;
    m_entries.clear();

    const int count = int(shape.actions.size() + shape.apps.size());
    m_columns = std::min(count, kLauncherColumnsMax);
    // Rounds up: 9 tiles in 4 columns give (9 + 3) / 4 = 3 rows. The divisor can't be zero because
    // shapeNow() yields at least two actions.
    m_rows = (count + m_columns - 1) / m_columns;
    const TileGridMetrics metrics = solveTileGrid(m_columns, count >= kLauncherColumnsMax, m_availableWidth,
                                                  m_args.sidePadding);
    // Keeps the unrounded width for callers of tileWidth(); the layout below uses the floored one.
    m_tileWidth = metrics.tileWidth;
    // Whole pixels, so exactly one row of columns fits each run.
    const int tileWidth = int(std::floor(metrics.tileWidth));
    const int side = int(std::lround(metrics.sidePadding));
    // With 4 columns of 70 this is 4 * 70 + 3 * 12 = 316. It must match the gap given to the
    // WrapLayout, or the last column would wrap or leave slack.
    const int inner = m_columns * tileWidth + (m_columns - 1) * kLauncherTileGap;
    const bool scrolling = m_rows > 2;

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("conversationLauncherTiles"));
    auto* wrap = new WrapLayout(kLauncherTileGap, kLauncherRunGap, m_content);
    for (ConversationLauncherAction action : shape.actions) {
        ConversationLauncherTile* tile = actionTile(action, tileWidth);
        wrap->addWidget(tile);
        m_entries.append({action, std::nullopt, tile});
    }
    // Each entry carries either an action or an app, never both, in the same order as the widgets
    // in the layout.
    for (const GlimletApp& app : shape.apps) {
        const std::function<void(const GlimletApp&)> onOpenApp = m_args.onOpenApp;
        auto* tile = new ConversationLauncherAppTile(container(), app, m_args.tileColor, tileWidth, [onOpenApp, app] {
            if (onOpenApp) onOpenApp(app);
        });
        wrap->addWidget(tile);
        m_entries.append({std::nullopt, app, tile});
    }

    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (!scrolling) {
        wrap->setContentsMargins(side, 0, side, 0);
        m_content->setFixedWidth(inner + 2 * side);
        // The width is fixed first because the height is computed from it.
        m_content->setFixedHeight(wrap->heightForWidth(m_content->width()));
        layout->addWidget(m_content);
        return;
    }
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("conversationLauncherScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    // Applied before the bar is measured below, so that the width taken is that of the bar in use.
    useCardScrollBar(m_scroll);
    // The thin bar stands in the right padding rather than pushing the last column over.
    const int bar = m_scroll->verticalScrollBar()->sizeHint().width();
    // With a side of 20 and a bar of 6, the right margin shrinks to 14 and the total stays inner +
    // 40, as without scrolling. A bar wider than the side leaves a margin of 0 and makes the area
    // wider by the difference.
    wrap->setContentsMargins(side, 0, std::max(0, side - bar), 0);
    m_content->setFixedWidth(inner + side + std::max(0, side - bar));
    m_content->setFixedHeight(wrap->heightForWidth(m_content->width()));
    m_scroll->setWidget(m_content);
    // The scroll area turns the filling on; the box's surface shows through instead.
    m_content->setAutoFillBackground(false);
    // Adds the bar's width back to the content's, so the viewport is exactly as wide as the
    // content and nothing is cut off sideways. The height is rounded up to whole pixels.
    m_scroll->setFixedSize(m_content->width() + bar, int(std::ceil(cappedHeight())));
    layout->addWidget(m_scroll);
}

}  // namespace ostrel
