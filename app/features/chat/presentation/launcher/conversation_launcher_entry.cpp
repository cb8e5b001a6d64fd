/*
 * Puts the launcher's mark on an app bar button and opens the launcher from it. render() watches
 * the peer's profile and app list and tells the mark whether there are apps to show. open() asks
 * for fresh data, works out the anchor and the launch arguments, and then waits for the launcher
 * and the page picked in it. The mark shows the open state only while the popover is up, because
 * onClosed resets it before the action runs.
 */
#include "app/features/chat/presentation/launcher/conversation_launcher_entry.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/framework/logging/logger.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/agent_thinking.h"
#include "app/features/chat/presentation/launcher/conversation_apps_mark.h"
#include "app/features/chat/presentation/launcher/conversation_launcher.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/widgets/pointer.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace ostrel {

namespace {

const Logger launcherEntryLog(QStringLiteral("conversation_launcher"));

// Takes a value that was already fetched, so that render() can pass a watched one and open() a
// plain read, with the same fallback to the cache.
std::optional<UserProfile> entryPeerProfile(const AsyncValue<UserProfile>& loaded, ProviderContainer& container,
                                            const QString& peerId) {
    if (loaded.hasValue()) return loaded.value();
    return (*container.read(userCacheProvider))->peekProfile(peerId);
}

/// Once the agent's refreshed app list is in, drops the user's Glimlet entries of that agent that
/// it no longer lists. A failed refresh changes nothing.
QCoro::Task<void> reconcileOwnedAgentApps(ProviderContainer& container, QPointer<QObject> alive, QString agentId) {
    try {
        // The caller invalidates this provider first, so the future stands for the refreshed list
        // and not the old one.
        auto listing = container.future(agentGlimletProvider(agentId));
        const QList<GlimletApp> apps = co_await std::move(listing);
        // The entry may have been destroyed during the wait; then nothing is reconciled.
        if (!alive || container.isDisposed()) co_return;
        // Apps whose address gives no host key are left out.
        QStringList hosts;
        for (const GlimletApp& app : apps)
            if (const std::optional<QString> host = glimletHostKey(app.url())) hosts.append(*host);
        auto reconciling = container.read(glimletEntriesControllerProvider).reconcileOwnedAgentGlimlet(agentId, hosts);
        co_await std::move(reconciling);
    } catch (...) {
        // Everything is caught here because the task runs detached and no caller waits for its
        // error.
        launcherEntryLog.w(QStringLiteral("the apps of agent %1 were not refreshed").arg(agentId), std::current_exception());
    }
}

}  // namespace

ConversationLauncherEntry::ConversationLauncherEntry(ProviderContainer& container, ConversationLauncherEntryArgs args,
                                                     AppBarActionIcon* button)
    : ConsumerWidget(container), m_args(std::move(args)), m_button(button), m_mark(new ConversationAppsMark(this)) {
    setObjectName(QStringLiteral("conversationLauncherEntry"));
    setFixedSize(ConversationAppsMark::kBox, ConversationAppsMark::kBox);
    // Without a group or a peer the mark does not replace the button's face. The entry is then
    // only a hidden child of the button, which ties its lifetime to it, and open() answers with a
    // notice.
    if (m_args.isGroup || !m_args.peerId.isEmpty()) {
        button->setChild(this);
        // The mark draws the hover itself.
        button->setQuiet(true);
        m_buttonHover.emplace(button, [this](bool hovered) { m_mark->setHovered(hovered); });
    } else {
        setParent(button);
        hide();
    }
}

// Groups report no apps, so their mark keeps all four squares. For a direct chat, the profile must
// be known and belong to an agent, by the arguments or by the profile itself.
bool ConversationLauncherEntry::peerHasGlimlet() {
    if (m_args.isGroup) {
        // Watched so the group's agent settings are loaded by the time the launcher opens.
        watch(agentGroupSettingsProvider(m_args.chatId));
        return false;
    }
    if (m_args.peerId.isEmpty()) return false;
    const std::optional<UserProfile> profile =
        entryPeerProfile(watch(userProfileProvider(m_args.peerId)), container(), m_args.peerId);
    if (!profile || !(m_args.isAgent || profile->isAgent())) return false;
    QList<GlimletApp> apps;
    if (!profile->agentId.isEmpty()) {
        const AsyncValue<QList<GlimletApp>> listed = watch(agentGlimletProvider(profile->agentId));
        // While the list is loading or has failed, it counts as empty and the profile alone has to
        // decide.
        if (listed.hasValue()) apps = listed.value();
    }
    return conversationHasGlimlet(profile, apps);
}

void ConversationLauncherEntry::render() { m_mark->setHasApps(peerHasGlimlet()); }

// May be called twice with false for one launch, from onClosed and at the end of open(); the mark
// ignores the repeat.
void ConversationLauncherEntry::setOpen(bool open) {
    m_open = open;
    m_mark->setOpen(open);
}

QCoro::Task<void> ConversationLauncherEntry::open() {
    ProviderContainer& owner = container();
    // Copied, as are the button and self pointers, because this coroutine can outlive the entry
    // while a page is open.
    const ConversationLauncherEntryArgs args = m_args;
    QPointer<AppBarActionIcon> button = m_button;
    if (!args.isGroup && args.peerId.isEmpty()) {
        if (const std::shared_ptr<AppSnackService> snacks = *owner.read(appSnackServiceProvider))
            snacks->showAppSnack(button, activeAppLocalizations().chatNoPeerInfo(), AppSnackType::info);
        co_return;
    }
    if (args.isGroup) {
        // Makes the launcher work with freshly loaded agent settings.
        owner.invalidate(agentGroupSettingsProvider(args.chatId));
    } else {
        const std::optional<UserProfile> profile =
            entryPeerProfile(owner.read(userProfileProvider(args.peerId)), owner, args.peerId);
        if (profile && (args.isAgent || profile->isAgent()) && !profile->agentId.isEmpty()) {
            // The old list is read before it is invalidated, since its addresses say which
            // identity fetches have to be renewed as well.
            const AsyncValue<QList<GlimletApp>> listed = owner.read(agentGlimletProvider(profile->agentId));
            if (listed.hasValue()) {
                for (const GlimletApp& app : listed.value())
                    if (const std::optional<QString> origin = glimletOriginUrl(app.url()))
                        owner.invalidate(glimletIdentityFetchProvider(*origin));
            }
            owner.invalidate(agentGlimletProvider(profile->agentId));
            // Only the user's own agent is reconciled. This has to follow the invalidation above,
            // or the task could compare against the old list.
            if (profile->isMyAgent(*owner.read(currentUserIdProvider)))
                fireAndForget(reconcileOwnedAgentApps(owner, QPointer<QObject>(this), profile->agentId),
                              QStringLiteral("launcher.reconcile_apps"));
        }
    }

    std::optional<QPointF> anchor;
    // The button's bottom-right corner: one of 40 x 32 at (900, 10) gives (940, 42). A hidden or
    // destroyed button leaves the anchor empty, and the popover uses its fallback corner.
    if (button && button->isVisible()) anchor = QPointF(button->mapToGlobal(QPoint(button->width(), button->height())));
    const QString selfId = *owner.read(currentUserIdProvider);
    ConversationLauncherArgs launch;
    launch.chatId = args.chatId;
    launch.isGroup = args.isGroup;
    // An unknown current user never makes a self chat.
    launch.selfChat = !args.isGroup && !selfId.isEmpty() && args.peerId == selfId;
    launch.peerId = args.peerId;
    launch.name = args.name;
    launch.onLocateMessage = args.onLocateMessage;
    QPointer<ConversationLauncherEntry> self = this;
    // The launcher may close after this widget is gone, so the callback holds a guarded pointer
    // and not `this`.
    launch.onClosed = [self] {
        if (self) self->setOpen(false);
    };
    setOpen(true);
    auto opening = openConversationLauncher(owner, button, anchor, std::move(launch));
    co_await std::move(opening);
    if (self) self->setOpen(false);
}

}  // namespace ostrel
