#include "app/features/glimlet/presentation/glimlet_agent_group_card.h"

#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/glimlet/glimlet_tile.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/wrap_layout.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/pointer.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

// Lets watchProfileDisplay, a free function, watch providers on the card's behalf, so that a
// changed profile renders the card again. It sits outside the unnamed namespace because the friend
// declaration in the class names a type of ostrel itself.
struct GlimletCardWatcher {
    GlimletAgentGroupCard& card;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return card.watch(provider);
    }
};

namespace {

/// The stand-in avatar of Glimlets nobody is known to have made: the Glimlet mark on a muted disc.
class GlimletUnknownOwnerMark final : public QWidget {
public:
    explicit GlimletUnknownOwnerMark(QWidget* parent) : QWidget(parent) {
        // The size equals that of the avatar it replaces, so headers line up with or without an
        // owner. The 16-wide icon starts at (32 - 16) / 2 = 8 to sit in the middle.
        setFixedSize(32, 32);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.surfaceMuted);
        painter.drawEllipse(QRectF(0, 0, 32, 32));
        AppIcons::paint(painter, QRectF(8, 8, 16, 16), icons::kApps, palette.accent);
    }
};

}  // namespace

GlimletAgentGroupCard::GlimletAgentGroupCard(ProviderContainer& container, GlimletAgentGroup group,
                                             std::function<void(const GlimletEntry&)> onOpen,
                                             std::function<void(const QString&)> onChat, int columns, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_group(std::move(group)),
      m_onOpen(std::move(onOpen)),
      m_onChat(std::move(onChat)),
      m_columns(columns),
      // The open-chat icon shows while the pointer is anywhere on the card, not only on its header.
      m_hover(this, [this](bool hovered) {
          // No header exists before the first render, hence the test. m_hover is declared after
          // m_cardHeader, so the pointer is already initialised when the watcher is created.
          if (m_cardHeader) m_cardHeader->setTrailingVisible(hovered);
      }) {
    setObjectName(m_group.agentId.isEmpty() ? QStringLiteral("glimlet-unowned") : QStringLiteral("glimlet-card-") + m_group.agentId);
    setFixedWidth(int(std::ceil(widthFor(columns))));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
    repaintOnThemeChange(this);
    // Comes last because render() adds the body to the layout made above; afterwards the title,
    // header and tiles can be read at once.
    renderNow();
}

double GlimletAgentGroupCard::widthFor(int columns) {
    const int c = std::max(1, columns);
    // Three columns take 3 * 120 + 2 * 12 + 41 = 425. The 41 covers the tile area's margins of 20
    // on either side and leaves one to spare, so the third tile still fits its row. One column
    // would come to 161 and is raised to 280.
    return std::max(280.0, 120.0 * c + 12.0 * (c - 1) + 41.0);
}

QList<GlimletTile*> GlimletAgentGroupCard::tiles() const {
    return m_body ? m_body->findChildren<GlimletTile*>() : QList<GlimletTile*>();
}

void GlimletAgentGroupCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
    painter.setBrush(Qt::NoBrush);
    // The pen is 0.5 wide and reaches 0.25 to each side of its path, so an inset of 0.25 keeps the
    // whole line within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
}

void GlimletAgentGroupCard::render() {
    GlimletCardWatcher watcher{*this};
    const bool owned = !m_group.agentId.isEmpty();
    const UserDisplay display = owned ? watchProfileDisplay(watcher, m_group.agentId) : UserDisplay{};
    const QSet<QString> warmHosts = watch(glimletEntriesControllerProvider).state().warmHosts;
    const AppLocalizations& texts = activeAppLocalizations();
    m_title = owned && !display.name.isEmpty() ? display.name : texts.glimletUnknownOwner();

    // The old body is detached now, which takes it out of the layout, but deleted only later: the
    // render may have been set off by a handler of one of its own widgets, which must be able to
    // return.
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    auto* body = new QWidget(this);
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ProviderContainer* owner = &container();
    const QString agentId = m_group.agentId;
    QWidget* leading = nullptr;
    if (owned) {
        leading = new UnifiedAvatar(*owner, {.name = m_title, .isAgent = true, .size = 32, .avatarUrl = display.avatarUrl,
                                             .allowMinimal = false, .toneKey = agentId});
    } else {
        leading = new GlimletUnknownOwnerMark(nullptr);
    }
    QWidget* trailing = nullptr;
    if (chatable()) {
        auto* icon = new QLabel;
        icon->setFixedSize(16, 16);
        icon->setToolTip(texts.localAgentsOpenChat());
        followTheme(icon, [icon] {
            icon->setPixmap(AppIcons::pixmap(icons::kChatBubbleOutline, 16, ThemeContext::instance().palette().textSecondary,
                                             icon->devicePixelRatioF()));
        });
        trailing = icon;
    }
    // Passing the hover state on keeps the chat icon visible when the card is rebuilt under the
    // pointer.
    auto* cardHeader = new DesktopAgentCardHeader(leading, m_title, owned ? texts.glimletShelfBuiltForYou() : QString(),
                                                  trailing, m_hover.hovered());
    m_cardHeader = cardHeader;
    InkCallbacks callbacks;
    if (chatable()) {
        callbacks.onTap = [onChat = m_onChat, agentId] { onChat(agentId); };
    }
    auto* surface = new InkSurface(**container().read(schedulerProvider), cardHeader, std::move(callbacks),
                                   {.borderRadius = 10, .padding = QMargins(8, 8, 8, 8), .hover = InkHover::neutral});
    m_header = surface;
    auto* headerBox = new QWidget(body);
    auto* headerLayout = new QVBoxLayout(headerBox);
    // The 12 here and the surface's padding of 8 add up to the 20 of the tile area, so header
    // content and tiles share a left edge.
    headerLayout->setContentsMargins(12, 12, 12, 0);
    headerLayout->addWidget(surface);
    column->addWidget(headerBox);

    auto* tilesBox = new QWidget(body);
    auto* wrap = new WrapLayout(12, 16, tilesBox);
    wrap->setContentsMargins(20, 16, 20, 20);
    const QColor tileBackground = ThemeContext::instance().palette().surface;
    for (const GlimletEntry& entry : m_group.entries) {
        const std::function<void(const GlimletEntry&)> onOpen = m_onOpen;
        auto* tile = new GlimletTile(*owner, entry,
                                     {.width = 120,
                                      .background = tileBackground,
                                      .raised = true,
                                      .highlighted = warmHosts.contains(entry.host),
                                      .showBadge = false,
                                      .onTap = [onOpen, entry] {
                                          if (onOpen) onOpen(entry);
                                      }});
        // Label and icon are looked up when the menu is built, so they follow the language and
        // theme of that moment. The lambdas hold the container and a copy of the entry, nothing of
        // the card, which may be replaced once the entry is removed.
        auto* region = new DesktopMenuRegion(tile, [owner, entry] {
            ContextMenuItem remove;
            remove.label = activeAppLocalizations().commonRemove();
            remove.icon = AppIcons::icon(icons::kClose, ThemeContext::instance().palette().menuIcon);
            remove.onTap = [owner, entry] {
                fireAndForget(owner->read(glimletEntriesControllerProvider).remove(entry), QStringLiteral("remove Glimlet"));
            };
            return QList<ContextMenuItem>{remove};
        }, tilesBox);
        region->setObjectName(QStringLiteral("glimlet-tile-") + entry.host);
        wrap->addWidget(region);
    }
    column->addWidget(tilesBox);
    layout()->addWidget(body);
}

}  // namespace ostrel
