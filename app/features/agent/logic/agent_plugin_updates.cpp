/*
 * Turns an agent's plug-in update offer into a row state and carries its prompt into the agent's
 * chat. Version strings are read into number lists and compared part by part, and the row state
 * rests on that comparison. The hand-off coroutine first resolves the direct chat, then records
 * the offer as dismissed, and then either fills the open chat's draft or goes to a chat route
 * carrying it. The choice between those two is made by a planning function that touches no
 * providers.
 */
#include "app/features/agent/logic/agent_plugin_updates.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/prefs/agent_plugin_update_prefs_notifier.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QRegularExpression>

namespace ostrel {

namespace {

/// The numbers of a version, the build number last; none when unreadable.
std::optional<QList<quint64>> readPluginVersion(const QString& text) {
    // The anchors make the whole trimmed text count: "v1.4.2-7" is read, while "1.4.2-beta" or an
    // empty text has no match and comes back as none.
    static const QRegularExpression pattern(QStringLiteral("^[vV]?([0-9]+(?:\\.[0-9]+)*)(?:-([0-9]+))?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    QStringList parts = match.captured(1).split(u'.');
    // The build number becomes one more part at the end, so "1.4.2-7" reads as 1, 4, 2, 7 and
    // ranks above plain "1.4.2".
    if (match.hasCaptured(2)) parts.append(match.captured(2));
    QList<quint64> numbers;
    numbers.reserve(parts.size());
    for (const QString& part : parts) {
        bool ok = false;
        const quint64 number = part.toULongLong(&ok, 10);
        if (!ok) return std::nullopt;  // above 2^64 - 1
        numbers.append(number);
    }
    return numbers;
}

}  // namespace

std::optional<int> comparePluginVersions(const QString& a, const QString& b) {
    const std::optional<QList<quint64>> left = readPluginVersion(a);
    const std::optional<QList<quint64>> right = readPluginVersion(b);
    if (!left || !right) return std::nullopt;
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0". Parts compare as numbers and
    // not as text: for "1.9" and "1.10" the first difference is 9 against 10, which gives -1.
    const qsizetype length = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < length; ++i) {
        const quint64 l = i < left->size() ? left->at(i) : 0;
        const quint64 r = i < right->size() ? right->at(i) : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

bool isPluginUpdateNewer(const AgentPluginUpdate& update) {
    // An empty optional never equals -1, so an unreadable version on either side yields false here
    // without a check of its own.
    return update.available && !update.latestVersion.isEmpty() &&
           comparePluginVersions(update.currentVersion, update.latestVersion) == -1;
}

AgentPluginUpdateRowState agentPluginUpdateRowStateOf(const std::optional<AgentPluginUpdate>& update) {
    if (!update) return AgentPluginUpdateRowState::hidden;
    if (isPluginUpdateNewer(*update)) return AgentPluginUpdateRowState::updateAvailable;
    // Reached when there is nothing newer to offer, which includes versions that could not be
    // compared; a non-empty current version is all this state needs.
    if (!update->currentVersion.isEmpty()) return AgentPluginUpdateRowState::upToDate;
    return AgentPluginUpdateRowState::hidden;
}

QString agentPluginUpdatePromptFor(const AgentPluginUpdate& update, const AppLocalizations& texts) {
    return update.prompt.isEmpty() ? texts.agentPluginUpdateDefaultPrompt() : update.prompt;
}

AgentPluginUpdateHandoffPlan planAgentPluginUpdateHandoff(const std::optional<QString>& activeChatId,
                                                          const QString& name, const QString& peerId,
                                                          const QString& prompt, const QString& chatId) {
    // Just one of the two fields is filled in each plan. The caller relies on this when it
    // dereferences `location` after finding `fillInPlace` false.
    if (activeChatId && *activeChatId == chatId) return {.fillInPlace = true};
    // The id, name, peer and prompt are encoded one by one, because a raw "&" in a prompt would
    // end the draft parameter early.
    return {.location = QStringLiteral("/chat/") + encodeQueryValue(chatId) + QStringLiteral("?name=") +
                        encodeQueryValue(name) + QStringLiteral("&agent=true&group=false&peerId=") +
                        encodeQueryValue(peerId) + QStringLiteral("&draft=") + encodeQueryValue(prompt)};
}

// The strings are taken by value because the coroutine uses them after its wait. `container` stays
// a raw pointer and is asked `isDisposed` after the wait, so the object must outlive this task
// even when it has been disposed.
QCoro::Task<void> applyAgentPluginUpdatePrompt(PageContext page, ProviderContainer* container, QString agentId,
                                               QString agentUserId, QString prompt) {
    try {
        if (container->isDisposed()) co_return;
        ChatListNotifier* chats = &container->read(chatListProvider);
        // The lookup below gets bare pointers; these shared pointers in the coroutine's frame keep
        // both repositories alive until it has finished.
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
        auto resolving =
            resolveDirectChat(chats, agents.get(), profiles.get(), agentUserId.isEmpty() ? agentId : agentUserId);
        const DirectChat chat = co_await std::move(resolving);
        // The page may have closed during the lookup. Leaving here also skips the dismissal, so
        // the offer is not marked as handled.
        if (!page.mounted() || container->isDisposed()) co_return;

        const auto offer = container->read(agentPluginUpdateProvider(agentId)).valueOrNull();
        // The outer optional is empty when the provider has no value, the inner one when it holds
        // no offer; both cases dismiss with an empty version.
        const QString version = offer && *offer ? (*offer)->latestVersion : QString();
        // Placed after the lookup so that a failed one leaves the offer undismissed, and not
        // awaited so that opening the chat does not wait for it.
        fireAndForget(container->read(agentPluginUpdatePrefsProvider).dismiss(agentId, version),
                      QStringLiteral("plugin update dismissal"));

        QString name;
        if (const std::optional<Chat> row = container->read(chatListProvider).chatRow(chat.chatId)) {
            // The title comes first, then the peer's nickname; without a row for this chat the
            // name stays empty.
            name = row->title;
            if (name.isEmpty() && row->peer) name = row->peer->nickname;
        }
        const AgentPluginUpdateHandoffPlan plan =
            planAgentPluginUpdateHandoff(*container->read(activeChatProvider), name, chat.peerId, prompt, chat.chatId);
        // Runs for both plans, and before the router is told to go to the chat.
        if (const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider))
            navigator->popRootToFirst(page.widget);
        if (plan.fillInPlace) {
            container->set(chatComposerDraftProvider(chat.chatId), std::optional<QString>(prompt));
        } else if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider)) {
            router->go(*plan.location);
        }
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[agents] plugin update hand-off failed: %1")
                                  .arg(describeException(std::current_exception()));
        // The snack is shown through the container, so a disposed one gets the log line only.
        if (!container->isDisposed())
            showPageSnack(*container, page, activeAppLocalizations().profileOpenChatFailed(), AppSnackType::error);
    }
}

}  // namespace ostrel
