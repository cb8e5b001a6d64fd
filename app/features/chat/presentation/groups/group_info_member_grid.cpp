/*
 * Lays out a group's members as a grid of avatar tiles, followed by optional add and remove tiles
 * and, when not everyone fits, a "view all" row. The width decides the column count, and that
 * decides how many members are shown, so resizeEvent() rebuilds the tiles when the count changes
 * and otherwise only moves them. Each tile watches its own member's profile and redraws itself
 * without involving the grid. Taps go out through the callbacks. place() and heightForWidth() do
 * the same arithmetic and have to stay in step, or the rows would not fit the height the layout
 * grants.
 */
#include "app/features/chat/presentation/groups/group_info_member_grid.h"

#include "app/core/models/user.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/consumer_widget.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

// Shared by the skeleton, the avatar and the action circles, so a tile does not jump when its
// profile arrives and the action icons line up with the avatars.
constexpr int kGridAvatar = 48;
// Used both to place the row and to reserve its height in heightForWidth().
constexpr int kViewAllHeight = 44;

ElidedLabel* gridLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    followTheme(label, [label, style, role] {
        label->setFont(ThemeContext::instance().font(style));
        label->setColor(ThemeContext::instance().palette().*role);
    });
    return label;
}

/// A grey circle, or a short bar, while a member's profile loads.
class GridSkeleton final : public QWidget {
public:
    GridSkeleton(QSize size, bool round, QWidget* parent) : QWidget(parent), m_round(round) {
        setFixedSize(size);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().skeleton);
        // Half the width turns the square skeleton into a circle: 48 wide gives a radius of 24.
        // The 40 by 10 bar gets slightly rounded corners.
        const qreal radius = m_round ? width() / 2.0 : 4.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

private:
    bool m_round;
};

/// A 48 circle with a thin border and the action's icon.
class GridActionCircle final : public QWidget {
public:
    GridActionCircle(int icon, QWidget* parent) : QWidget(parent), m_icon(icon) {
        setFixedSize(kGridAvatar, kGridAvatar);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette colours = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colours.border, 1));
        painter.setBrush(Qt::NoBrush);
        // A one pixel pen is centred on its path, so the circle is inset by half a pixel to keep
        // the stroke from being cut off at the widget's edge.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // Centred in the circle: 14 + 20 + 14 = 48.
        AppIcons::paint(painter, QRectF(14, 14, 20, 20), m_icon, colours.textSecondary);
    }

private:
    int m_icon;
};

/// One member: avatar, name (the group nickname first) and, for owners and admins, the role.
class GroupMemberTile final : public ConsumerWidget {
public:
    GroupMemberTile(ProviderContainer& container, ConversationParticipant member, QWidget* parent)
        : ConsumerWidget(container, parent), m_member(std::move(member)) {
        setObjectName(QStringLiteral("member-tile-") + m_member.userId);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }

protected:
    // Rebuilds the tile's contents when the profile or the gone flag changes what is shown. A
    // loaded profile wins over an error, and a failed one still gives a complete tile with the
    // fallback name.
    void render() override {
        const AsyncValue<SessionPeer> peer = watch(userPeerProvider(m_member.userId));
        const bool gone = *watch(userGoneProvider(m_member.userId));
        const AppLocalizations& texts = activeAppLocalizations();
        enum class Look { loading, data, failed };
        const Look look = peer.hasValue() ? Look::data : (peer.hasError() ? Look::failed : Look::loading);
        QString name;
        QString avatarUrl;
        bool agent = false;
        if (look == Look::data) {
            const SessionPeer& shown = peer.value();
            name = effectiveGroupName(m_member.groupNickname, shown.nickname);
            if (name.isEmpty()) name = texts.chatMentionUserFallback();
            avatarUrl = shown.avatarUrl;
            agent = shown.type == QLatin1String("agent");
        } else if (look == Look::failed) {
            name = texts.chatMentionUserFallback();
        }
        // Holds what can change during the tile's life. The role is left out because m_member is
        // set once in the constructor; a tile that could change its member would need it here.
        const QString key = QString::number(int(look)) + QChar(0) + name + QChar(0) + avatarUrl + QChar(0) +
                            (agent ? u'a' : u'u') + (gone ? u'g' : u'-');
        if (key == m_shownKey) return;
        m_shownKey = key;
        m_name = name;

        QLayout* column = layout();
        // Empties the layout. Spacers have no widget, so widget() returns null for them and only
        // the item is deleted.
        while (QLayoutItem* item = column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto* box = static_cast<QVBoxLayout*>(column);
        if (look == Look::loading) {
            box->addWidget(new GridSkeleton(QSize(kGridAvatar, kGridAvatar), true, this), 0, Qt::AlignHCenter);
            box->addSpacing(8);
            box->addWidget(new GridSkeleton(QSize(40, 10), false, this), 0, Qt::AlignHCenter);
        } else {
            // The avatar is given the profile's own nickname, while the label below shows the
            // group nickname first, so the two may differ for the same member.
            const QString monogram = look == Look::data && !peer.value().nickname.isEmpty() ? peer.value().nickname
                                                                                             : QStringLiteral("?");
            box->addWidget(new UnifiedAvatar(container(),
                                             {.name = monogram, .isAgent = agent, .size = kGridAvatar,
                                              .avatarUrl = avatarUrl, .gone = gone, .toneKey = m_member.userId},
                                             this),
                           0, Qt::AlignHCenter);
            box->addSpacing(8);
            box->addWidget(gridLabel(name, AppTextStyles::labelSmall(), &AppPalette::textPrimary, this));
        }
        // The role comes from the participant record and not from the profile, so it is shown even
        // while the profile is loading or has failed.
        const bool owner = m_member.role == QLatin1String("owner");
        if (owner || m_member.role == QLatin1String("admin")) {
            box->addSpacing(4);
            box->addWidget(gridLabel(owner ? texts.chatGroupRoleOwner() : texts.chatGroupRoleAdmin(),
                                     AppTextStyles::labelXs().copyWith({.weight = 500}),
                                     owner ? &AppPalette::accent : &AppPalette::textSecondary, this));
        }
        box->addStretch(1);
    }

private:
    ConversationParticipant m_member;
    QString m_shownKey;
    QString m_name;
};

QWidget* gridTapTarget(ProviderContainer& container, QWidget* content, std::function<void()> onTap, QWidget* parent) {
    Scheduler& scheduler = **container.read(schedulerProvider);
    auto* surface = new InkSurface(scheduler, content, {.onTap = std::move(onTap)},
                                   {.borderRadius = 8.0, .hover = InkHover::material}, parent);
    surface->setCursor(Qt::PointingHandCursor);
    return surface;
}

}  // namespace

// Rounds up, so tiles shrink to fill the row instead of leaving a gap: a width of 2.5 tile steps
// gives 3 columns. The minimum of 1 covers a zero width and keeps the divisions by the column
// count valid.
int GroupInfoMemberGrid::columnsFor(int width) {
    return std::max(1, int(std::ceil(double(width) / double(kTileExtent + kSpacing))));
}

// With room for 20 tiles and 2 actions, 18 members all fit. With 19 the total is 21, so 18 are
// shown and the rest are reached through "view all". At least one member is shown, even if the
// actions alone would fill the grid.
int GroupInfoMemberGrid::shownMembers(int members, int actions, int columns) {
    if (members + actions <= kMaxRows * columns) return members;
    return std::max(1, kMaxRows * columns - actions);
}

GroupInfoMemberGrid::GroupInfoMemberGrid(ProviderContainer& container, QList<ConversationParticipant> members,
                                         bool canAddMembers, bool canRemoveMembers, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_members(std::move(members)),
      m_canAdd(canAddMembers),
      m_canRemove(canRemoveMembers),
      m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("groupInfoMemberGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth() and the grid would not get the
    // height its rows need.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without a width yet, four whole tile steps give four columns; resizeEvent() corrects the
    // guess once the real width is known.
    rebuild(columnsFor(width() > 0 ? width() : 4 * (kTileExtent + kSpacing)));
}

// Replaces all the tiles, since the column count decides how many members are shown. It runs from
// the constructor and from resizeEvent(), so it has to cope both with no tiles and with a grid
// already on screen.
void GroupInfoMemberGrid::rebuild(int columns) {
    m_columns = columns;
    qDeleteAll(m_memberTiles);
    m_memberTiles.clear();
    delete m_addTile;
    delete m_removeTile;
    delete m_viewAll;
    m_addTile = m_removeTile = m_viewAll = nullptr;

    const int shown = shownMembers(int(m_members.size()), actionCount(), columns);
    for (int i = 0; i < shown; ++i) {
        // A copy, captured by the tap callback below, so the callback does not depend on an index
        // or a reference into m_members.
        const ConversationParticipant member = m_members[i];
        auto* tile = new GroupMemberTile(m_container, member, nullptr);
        QWidget* target = gridTapTarget(
            m_container, tile,
            [this, member] {
                if (m_callbacks.onTapMember) m_callbacks.onTapMember(member);
            },
            this);
        target->setObjectName(QStringLiteral("member-grid-tile-") + member.userId);
        // Qt keeps a child hidden when it is added to a parent that is already visible, so tiles
        // rebuilt during a resize would not appear without this call.
        target->show();
        m_memberTiles.append(target);
    }
    const auto actionTile = [this](int icon, const QString& key, const std::function<void()>& onTap) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new GridActionCircle(icon, content), 0, Qt::AlignHCenter);
        column->addStretch(1);
        QWidget* target = gridTapTarget(m_container, content, onTap, this);
        target->setObjectName(key);
        target->show();
        return target;
    };
    if (m_canAdd) {
        m_addTile = actionTile(icons::kPersonAdd, QStringLiteral("member-grid-add-tile"), [this] {
            if (m_callbacks.onAdd) m_callbacks.onAdd();
        });
        // The tile shows only an icon, so this name is what a screen reader has to go by.
        m_addTile->setAccessibleName(activeAppLocalizations().chatAddMembers());
    }
    if (m_canRemove) {
        m_removeTile = actionTile(icons::kPersonRemove, QStringLiteral("member-grid-remove-tile"), [this] {
            if (m_callbacks.onRemove) m_callbacks.onRemove();
        });
        m_removeTile->setAccessibleName(activeAppLocalizations().chatRemoveMembers());
    }
    // The row appears only when members were left out; its label counts all of them, not just the
    // hidden ones.
    if (shown < m_members.size()) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addStretch(1);
        auto* label = new ElidedLabel(activeAppLocalizations().chatGroupViewAllMembers(m_members.size()), content);
        auto* chevron = new QLabel(content);
        chevron->setFixedSize(16, 16);
        followTheme(label, [label] {
            label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall().copyWith({.weight = 500})));
            label->setColor(ThemeContext::instance().palette().textSecondary);
        });
        followTheme(chevron, [chevron] {
            // The pixmap has its colour and pixel density baked in, so it is rendered again in the
            // theme callback instead of being recoloured.
            chevron->setPixmap(AppIcons::pixmap(icons::kChevronRight, 16, ThemeContext::instance().palette().textSecondary,
                                                chevron->devicePixelRatioF()));
        });
        row->addWidget(label);
        row->addWidget(chevron);
        row->addStretch(1);
        m_viewAll = gridTapTarget(
            m_container, content,
            [this] {
                if (m_callbacks.onViewAll) m_callbacks.onViewAll();
            },
            this);
        m_viewAll->setObjectName(QStringLiteral("member-grid-view-all"));
        m_viewAll->setAccessibleName(activeAppLocalizations().chatGroupViewAllMembers(m_members.size()));
        m_viewAll->show();
    }
    // The new widgets have no position until they are placed. The layout is then told to ask for
    // the height again, as the number of rows may have changed.
    place();
    updateGeometry();
}

// Uses the column count of the last rebuild and does not work it out again, so the positions match
// the tiles that exist. Order is members, add, remove, filled row by row.
void GroupInfoMemberGrid::place() {
    const int columns = m_columns;
    // There is one gap fewer than there are columns. The division drops the remainder, so a few
    // pixels may stay free at the right.
    const int tileWidth = std::max(1, (width() - (columns - 1) * kSpacing) / columns);
    const int tileHeight = int(std::lround(tileWidth / kTileAspect));
    QList<QWidget*> tiles = m_memberTiles;
    if (m_addTile) tiles.append(m_addTile);
    if (m_removeTile) tiles.append(m_removeTile);
    int bottom = 0;
    for (int i = 0; i < tiles.size(); ++i) {
        const int row = i / columns;
        const int column = i % columns;
        const QRect cell(column * (tileWidth + kSpacing), row * (tileHeight + kSpacing), tileWidth, tileHeight);
        tiles[i]->setGeometry(cell);
        // QRect::bottom() is the last row inside the rectangle: for y = 0 and a height of 100 it
        // is 99, so 1 is added to get the first free row. After the loop this is where the "view
        // all" row starts.
        bottom = cell.bottom() + 1;
    }
    if (m_viewAll) m_viewAll->setGeometry(0, bottom, width(), kViewAllHeight);
}

// Answers for a width the grid may not have yet, so it works out the columns and the shown members
// from the argument instead of using m_columns or the existing tiles.
int GroupInfoMemberGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    const int shown = shownMembers(int(m_members.size()), actionCount(), columns);
    const int tiles = shown + actionCount();
    // Rounds up to whole rows: 9 tiles in 4 columns give (9 + 3) / 4 = 3.
    const int rows = (tiles + columns - 1) / columns;
    const int tileWidth = std::max(1, (width - (columns - 1) * kSpacing) / columns);
    const int tileHeight = int(std::lround(tileWidth / kTileAspect));
    int height = rows > 0 ? rows * tileHeight + (rows - 1) * kSpacing : 0;
    if (shown < m_members.size()) height += kViewAllHeight;
    return height;
}

QSize GroupInfoMemberGrid::sizeHint() const {
    // Three tiles and the two gaps between them: columnsFor() turns this width into 3 columns, and
    // each tile comes out exactly kTileExtent wide.
    const int width = 3 * kTileExtent + 2 * kSpacing;
    return {width, heightForWidth(width)};
}

QSize GroupInfoMemberGrid::minimumSizeHint() const { return {kTileExtent / 2, 0}; }

void GroupInfoMemberGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int columns = columnsFor(width());
    if (columns != m_columns) {
        rebuild(columns);
    } else {
        // With the same column count the tiles are kept and only moved, so dragging the window
        // edge does not recreate them at each step.
        place();
    }
}

}  // namespace ostrel
