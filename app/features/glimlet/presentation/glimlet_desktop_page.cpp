/*
 * Lays out the Glimlet tab as a board of cards, one for each group of entries that share an owner.
 * render() merges the pinned and recent entries, groups them with the help of the saved order and
 * builds either the cards or, with no groups, the introduction; it starts from scratch when a
 * watched provider changes or a resize alters the column count. Taps on tiles and headers and
 * moved cards come back as callbacks that start tasks of their own. The chat task can outlive the
 * page, so it holds it as a QPointer and stops when it is gone.
 */
#include "app/features/glimlet/presentation/glimlet_desktop_page.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/route_pages.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/utils/list_utils.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/feed_help_overlay.h"
#include "app/core/widgets/glimlet/glimlet_education.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/glimlet/presentation/glimlet_agent_group_card.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The arguments are taken by value because the task outlives the call that started it. A failure
// on the way to the chat ends in the one snack below, provided the page still exists to show it
// on.
QCoro::Task<void> openGlimletAgentChat(ProviderContainer* container, QPointer<QWidget> page, QString agentId) {
    try {
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
        // Signed out nothing can open the chat: say so at once rather than after the agent lookup.
        if (!profiles) throw AppException(QStringLiteral("no profile repository"));
        ChatListNotifier& chats = container->read(chatListProvider);
        auto resolving = resolveDirectChat(&chats, agents.get(), profiles.get(), agentId);
        const DirectChat direct = co_await std::move(resolving);
        // With the page destroyed during the lookup, the chat is not opened and no failure is
        // shown.
        if (!page) co_return;
        if (direct.chatId.isEmpty()) throw AppException(QStringLiteral("the agent's chat has no id"));
        QString name;
        if (const std::optional<Chat> chat = container->read(chatListProvider).state().row(direct.chatId)) {
            name = !chat->title.isEmpty() ? chat->title : chat->peer ? chat->peer->nickname : QString();
        }
        openChatSession(*container, direct.chatId, name, true, false, direct.peerId);
    } catch (...) {
        if (!page) co_return;
        if (const std::shared_ptr<AppSnackService> snacks = *container->read(appSnackServiceProvider)) {
            snacks->showAppSnack(page, activeAppLocalizations().profileOpenChatFailed(), AppSnackType::error);
        }
    }
}

}  // namespace

int glimletTileColumnsFor(double width) {
    // A card may take a third of the page. Of that third, 40 goes to the tile margins, and one gap
    // of 12 is added back because n tiles have only n - 1 gaps; each column then takes 120 + 12 =
    // 132. A width of 1400 gives 438.7 / 132 = 3.3, so 3 columns, which start at 1272. The clamp
    // also covers a width of 0, where the formula gives -1 and the result is 2.
    const int fit = int(std::floor(((width / 3.0) - 40.0 + 12.0) / 132.0));
    return std::clamp(fit, 2, 6);
}

QList<GlimletAgentGroup> glimletDesktopGroups(const QList<GlimletEntry>& pinned, const QList<GlimletEntry>& recent,
                                              const QStringList& agentOrder) {
    QList<GlimletEntry> entries = pinned;
    for (const GlimletEntry& entry : recent) {
        // Pinned entries come first and a recent one equal to an entry already taken is skipped,
        // so an entry found in both lists gets one tile.
        if (!entries.contains(entry)) entries.append(entry);
    }
    return groupGlimletByAgent(orderedByFirstOpened(entries), agentOrder);
}

GlimletDesktopPage::GlimletDesktopPage(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("glimletDesktopPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_columns = glimletTileColumnsFor(width());
}

QList<GlimletAgentGroupCard*> GlimletDesktopPage::cards() const {
    QList<GlimletAgentGroupCard*> shown;
    if (!m_grid) return shown;
    for (int i = 0; i < m_grid->cardCount(); ++i) {
        if (auto* card = m_grid->slotAt(i)->findChild<GlimletAgentGroupCard*>()) shown.append(card);
    }
    return shown;
}

void GlimletDesktopPage::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    // The cards have a fixed width for their column count, so only a changed count needs new ones:
    // at 1280 and 1380 it is 3 both times, and the existing cards stay.
    if (glimletTileColumnsFor(width()) != m_columns) renderNow();
}

void GlimletDesktopPage::render() {
    const GlimletEntriesState entries = watch(glimletEntriesControllerProvider).state();
    const QStringList order = watch(glimletDesktopOrderProvider).state();
    const QList<GlimletAgentGroup> groups = glimletDesktopGroups(entries.pinned, entries.recent, order);
    const AppLocalizations& texts = activeAppLocalizations();
    m_columns = glimletTileColumnsFor(width());

    // The page may be rendering because of a click inside the old content, so that content is
    // taken out of the layout now and deleted once control is back in the event loop.
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    auto* content = new QWidget(this);
    m_content = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ProviderContainer* owner = &container();
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    QPointer<QWidget> page(this);
    actionRow->addWidget(new QuietLink(icons::kHelpOutline, texts.glimletHelpExpand(), [page] {
        if (page) fireAndForget(showFeedHelpOverlay(page, new GlimletEducation), QStringLiteral("Glimlet help"));
    }));
    // With no warm host there is nothing to close, so the button is left out.
    if (!entries.warmHosts.isEmpty()) {
        actionRow->addSpacing(12);
        m_closeAll = AppButton::ghost(texts.glimletCloseAll(), [owner] {
            owner->read(glimletEntriesControllerProvider).closeAllRunning();
        }, {.size = AppButtonSize::small, .neutral = true});
        actionRow->addWidget(m_closeAll);
    }
    column->addWidget(new DesktopFeedHeader(QStringLiteral("Glimlet"), actions, content));

    if (groups.isEmpty()) {
        auto* inner = new QWidget;
        auto* centred = new QHBoxLayout(inner);
        centred->setContentsMargins(24, 32, 24, 40);
        auto* education = new GlimletEducation;
        // The resulting 392 plus the margins of 24 on both sides makes a block of at most 440; the
        // stretches share the rest of the width and keep it centred.
        education->setMaximumWidth(440 - 48);
        m_introduction = education;
        centred->addStretch(1);
        centred->addWidget(education, 0, Qt::AlignTop);
        centred->addStretch(1);
        column->addWidget(cardBoardScrollArea(inner, content), 1);
    } else {
        QStringList ownedOrder;
        QList<QWidget*> cards;
        for (const GlimletAgentGroup& group : groups) {
            const bool owned = !group.agentId.isEmpty();
            if (owned) ownedOrder.append(group.agentId);
            std::function<void(const QString&)> onChat;
            // An unowned group keeps onChat empty, which makes the card's chatable() false and
            // leaves out its icon and tap. It has no id to store either, so it is missing from
            // ownedOrder.
            if (owned) {
                onChat = [owner, page](const QString& agentId) {
                    fireAndForget(openGlimletAgentChat(owner, page, agentId), QStringLiteral("Glimlet agent chat"));
                };
            }
            cards.append(new GlimletAgentGroupCard(*owner, group, [this](const GlimletEntry& entry) { openEntry(entry); },
                                                   onChat, m_columns));
        }
        auto* grid = new ReorderableCardGrid(cards, {}, [this, ownedOrder](int from, int to) { swapCards(ownedOrder, from, to); });
        m_grid = grid;
        auto* inner = new QWidget;
        auto* padded = new QVBoxLayout(inner);
        padded->setContentsMargins(32, 24, 32, 32);
        padded->addWidget(grid);
        padded->addStretch(1);
        column->addWidget(cardBoardScrollArea(inner, content), 1);
    }
    layout()->addWidget(content);
}

void GlimletDesktopPage::openEntry(const GlimletEntry& entry) {
    GlimletLinkOrigin origin{.title = entry.name, .iconUrl = entry.iconUrl, .ownerAgentId = entry.ownerAgentId};
    fireAndForget(openMarkdownLink(container(), this, entry.lastUrl, std::move(origin)), QStringLiteral("open Glimlet"));
}

void GlimletDesktopPage::swapCards(const QStringList& ownedOrder, int from, int to) {
    // Here from and to are used as positions in ownedOrder, the ids as they stood when the cards
    // were built. The page watches this provider, so a changed order brings a new render.
    fireAndForget(container().read(glimletDesktopOrderProvider).setOrder(swappedInList(ownedOrder, from, to)),
                  QStringLiteral("Glimlet card order"));
}

QWidget* createGlimletDesktopPage(ProviderContainer& container) { return new GlimletDesktopPage(container); }

}  // namespace ostrel
