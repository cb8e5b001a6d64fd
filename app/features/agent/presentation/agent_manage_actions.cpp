/*
 * Carries out the actions of the agent management page: loading its data, saving edits, opening
 * its sub pages and deleting the agent. The methods are mostly coroutines that hold the page
 * through a QPointer, because it can be destroyed while one is suspended, so the pointer is tested
 * again after a wait before page members are touched. A nickname or avatar save raises a busy flag
 * on the page, awaits the repository, then either refreshes the caches or shows an error snack,
 * and lowers the flag. Overrides on the page have to be written before refreshCaches, which reads
 * them. Deletion is the one flow that carries on with its cleanup after the page has gone.
 */
#include "app/features/agent/presentation/agent_manage_actions.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/avatar_flow.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/agent/logic/agent_plugin_updates.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/features/agent/presentation/agent_permission_panel.h"
#include "app/features/agent/presentation/agent_text_editors.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QLineEdit>

namespace ostrel {

namespace {

const Logger agentManageLog(QStringLiteral("agent_manage"));

// Gives null once the container is disposed, so callers test the result before using it. Callers
// keep the shared_ptr in a local, which holds the repository alive while their request is
// suspended.
std::shared_ptr<AgentRepository> agentClient(ProviderContainer* container) {
    if (container->isDisposed()) return {};
    return *container->read(agentRepositoryProvider);
}

// Does nothing when the page is gone or the container is disposed, so a catch block can call it
// after a wait without testing either first.
void manageSnack(ProviderContainer* container, QPointer<AgentManagePage> page, const QString& text, AppSnackType type) {
    if (!page || container->isDisposed()) return;
    showPageSnack(*container, PageContext{page, QPointer<QObject>(page.data())}, text, type);
}

/// Runs one of the reloads that follow a deletion; the account is gone by then, so a failure
/// here is logged and the deletion still counts as done.
QCoro::Task<void> logFailure(QCoro::Task<void> task, QString what) {
    try {
        // Awaiting inside the try is what brings the task's exception here; the coroutine itself
        // then finishes normally, and whoever awaits it goes on to the next step.
        co_await std::move(task);
    } catch (...) {
        agentManageLog.w(QStringLiteral("after deleting an agent: %1 failed").arg(what), std::current_exception());
    }
}

}  // namespace

// Starts both loads without waiting, so they can finish in either order and each renders the page
// by itself. The config load has to be started first: it copies agentId, while the detail load
// moves it away.
void AgentManageActions::startLoads(ProviderContainer* container, QPointer<AgentManagePage> page, QString agentId,
                                    bool platformManaged) {
    if (platformManaged) fireAndForget(loadConfig(container, page, agentId), QStringLiteral("agent config load"));
    fireAndForget(loadDetail(container, page, std::move(agentId)), QStringLiteral("agent detail load"));
}

// A failed load is only logged, and the page keeps what it was showing.
QCoro::Task<void> AgentManageActions::loadDetail(ProviderContainer* container, QPointer<AgentManagePage> page,
                                                 QString agentId) {
    const std::shared_ptr<AgentRepository> agents = agentClient(container);
    if (!agents) co_return;
    std::optional<AgentInfo> detail;
    try {
        auto reading = agents->getAgent(agentId);
        AgentInfo loaded = co_await std::move(reading);
        // A record without an id counts as not loaded, so it can't replace the detail the page
        // already has.
        if (!loaded.id.isEmpty()) detail = std::move(loaded);
    } catch (...) {
        agentManageLog.w(QStringLiteral("agent detail not loaded"), std::current_exception());
    }
    if (!page || !detail) co_return;
    // The behavior text is copied out before detail is moved into the page; after the move its
    // strings could be empty.
    page->m_behavior = detail->behavior;
    page->m_detail = std::move(detail);
    page->renderNow();
}

QCoro::Task<void> AgentManageActions::loadConfig(ProviderContainer* container, QPointer<AgentManagePage> page,
                                                 QString agentId) {
    const std::shared_ptr<AgentRepository> agents = agentClient(container);
    if (!agents) co_return;
    std::optional<QString> config;
    try {
        auto reading = agents->getConfig(agentId);
        config = co_await std::move(reading);
    } catch (...) {
        agentManageLog.w(QStringLiteral("agent settings form not loaded"), std::current_exception());
    }
    // A failed load leaves config unset and an agent without a form yields empty text; both leave
    // the page's current form text as it is.
    if (!page || !config || config->isEmpty()) co_return;
    page->m_configText = *config;
    page->renderNow();
}

// Sends a single key with its value converted to JSON. Success changes nothing on the page from
// here; a failure shows a snack with the readable error. The id, key and value are taken by value
// so they outlive the caller while the request is suspended.
QCoro::Task<void> AgentManageActions::changeConfigItem(ProviderContainer* container, QPointer<AgentManagePage> page,
                                                       QString agentId, QString key, QVariant value) {
    try {
        const std::shared_ptr<AgentRepository> agents = agentClient(container);
        if (!agents) co_return;
        auto saving = agents->updateConfigItem(agentId, key, JsonValue(variantToJson(value)));
        co_await std::move(saving);
    } catch (...) {
        manageSnack(container, page, activeAppLocalizations().agentConfigUpdateFailed(humanError(std::current_exception())),
                    AppSnackType::error);
    }
}

// Passes on the avatar and name overrides together, so a caller that changed one of them still
// hands over the other as it stands. The reload of the agents list is not awaited, and its failure
// doesn't reach the caller.
void AgentManageActions::refreshCaches(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page || container->isDisposed()) return;
    refreshAgentUserCaches(*container, page->m_avatarOverride, page->m_nameOverride, page->agentUserId());
    fireAndForget(container->read(myAgentsProvider).load(), QStringLiteral("my agents reload"));
}

QCoro::Task<void> AgentManageActions::saveNickname(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page || page->m_saving) co_return;
    // The trimmed text is what gets compared and saved: with "Ada" displayed, typing " Ada " ends
    // below without a request, and typing only spaces gives the warning.
    const QString name = page->nicknameField()->text().trimmed();
    if (name.isEmpty()) {
        manageSnack(container, page, activeAppLocalizations().agentNameEmpty(), AppSnackType::warning);
        co_return;
    }
    if (name == page->displayName()) co_return;
    const std::shared_ptr<AgentRepository> agents = agentClient(container);
    if (!agents) co_return;
    const QString agentId = page->m_agentId;
    page->setFlag(&AgentManagePage::m_saving, true);
    // The exception is kept rather than handled in the catch, so that success and failure share
    // the page test and the lowering of the flag below.
    std::exception_ptr failure;
    try {
        auto saving = agents->updateAgent(agentId, AgentProfileEdit{.name = name});
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page) co_return;
    if (failure) {
        manageSnack(container, page, activeAppLocalizations().agentNicknameUpdateFailed(), AppSnackType::error);
    } else {
        page->m_nameOverride = name;
        page->m_lastSyncedName = name;
        refreshCaches(container, page);
    }
    if (page) page->setFlag(&AgentManagePage::m_saving, false);
}

// The busy flag is raised by the callback handed to the picker, not on entry. When no picture
// comes back, url stays unset: nothing is saved, no message appears, and the flag is lowered at
// the end.
QCoro::Task<void> AgentManageActions::changeAvatar(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page || page->m_avatarBusy) co_return;
    const QString agentId = page->m_agentId;
    std::exception_ptr failure;
    std::optional<QString> url;
    try {
        auto picking = pickCropUploadAvatar(
            container, page->pageContext(),
            [page] {
                if (page) page->setFlag(&AgentManagePage::m_avatarBusy, true);
            },
            QStringLiteral("agent_avatar.jpg"));
        url = co_await std::move(picking);
        if (url && page) {
            // The new picture is put on the page before the agent record is updated, so the user
            // sees it during the save; the failure branch below takes it back.
            page->m_avatarOverride = *url;
            page->m_shownKey.clear();
            page->renderNow();
            const std::shared_ptr<AgentRepository> agents = agentClient(container);
            // Throwing sends a missing client down the same path as a failed request, so the
            // picture already shown is withdrawn.
            if (!agents) throw std::runtime_error("no agent client");
            auto saving = agents->updateAgent(agentId, AgentProfileEdit{.avatarUrl = *url});
            co_await std::move(saving);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page) co_return;
    if (failure) {
        page->m_avatarOverride.reset();
        page->m_shownKey.clear();
        manageSnack(container, page, activeAppLocalizations().agentAvatarUpdateFailed(humanError(failure)),
                    AppSnackType::error);
    } else if (url) {
        refreshCaches(container, page);
    }
    if (page) page->setFlag(&AgentManagePage::m_avatarBusy, false);
}

QCoro::Task<void> AgentManageActions::editBio(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page) co_return;
    // The callback captures the page as a QPointer, since the editor may report a bio after the
    // page is gone. It does all the updating; the coroutine itself just waits for the pushed sub
    // page.
    auto* editor = new AgentBioEditorPage(*container, page->m_agentId, page->displayBio(), [container, page](const QString& bio) {
        if (!page) return;
        page->m_bioOverride = bio;
        page->m_shownKey.clear();
        page->renderNow();
        refreshCaches(container, page);
    });
    auto pushing = pushModalSubPage(*container, page->pageContext(), editor, activeAppLocalizations().agentBioLabel());
    co_await std::move(pushing);
}

QCoro::Task<void> AgentManageActions::editBehavior(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page) co_return;
    // The new text is stored so that opening the editor again starts from it. Unlike a bio change,
    // this neither renders the page nor refreshes the caches.
    auto* editor = new AgentBehaviorEditorPage(*container, page->m_agentId, page->m_behavior, [page](const QString& text) {
        if (!page) return;
        page->m_behavior = text;
    });
    auto pushing = pushModalSubPage(*container, page->pageContext(), editor, activeAppLocalizations().agentBehaviorTitle());
    co_await std::move(pushing);
}

QCoro::Task<void> AgentManageActions::openPermissions(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page || container->isDisposed()) co_return;
    // The lookups are copied out of the provider, so the panel's arguments don't depend on a value
    // that may change later. An agent without a local pipe gives the panel an empty pipe context.
    const AgentLocalLookups local = *container->read(agentLocalLookupsProvider(page->m_agentId));
    std::optional<PipePermissionContext> pipe;
    if (local.pipe) pipe = PipePermissionContext{local.pipe->mainAgentName, local.pipe->mainAgentId, local.pipe->ownerScope};
    auto* panel = new AgentPermissionPanel(*container, page->m_agentId, local.machineScope, std::move(pipe));
    auto pushing = pushModalSubPage(*container, page->pageContext(), panel, activeAppLocalizations().agentPermissionTitle());
    co_await std::move(pushing);
}

// Does nothing unless the page currently shows a plugin update; the prompt text is built from that
// shown update before anything is awaited.
QCoro::Task<void> AgentManageActions::updatePlugin(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page || !page->m_shown.pluginUpdate) co_return;
    const QString prompt = agentPluginUpdatePromptFor(*page->m_shown.pluginUpdate, activeAppLocalizations());
    auto applying = applyAgentPluginUpdatePrompt(page->pageContext(), container, page->m_agentId, page->m_entry.userId, prompt);
    co_await std::move(applying);
}

// Works in four stages: confirm, collect what the cleanup will need, delete on the service, then
// tidy up locally and leave the page. Only a failure of the service call is reported as a failed
// deletion.
QCoro::Task<void> AgentManageActions::deleteAccount(ProviderContainer* container, QPointer<AgentManagePage> page) {
    if (!page || page->m_deleting) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    // Copied because the cleanup and the success message use its user id and nickname after waits
    // during which the page may be destroyed.
    const AgentInfo entry = page->m_entry;
    const QString agentId = page->m_agentId;
    AppConfirmDialogOptions options;
    options.title = texts.agentDeleteAccountAction();
    options.message = texts.agentDeleteContent(entry.nickname);
    options.confirmLabel = texts.commonDelete();
    options.destructive = true;
    auto asking = showAppConfirmDialog(page, std::move(options));
    const bool confirmed = co_await std::move(asking);
    // The flag is tested a second time because it is raised only after confirmation: two dialogs
    // can be open at once, and the second to be confirmed must stop here.
    if (!confirmed || !page || container->isDisposed() || page->m_deleting) co_return;
    page->setFlag(&AgentManagePage::m_deleting, true);
    // Whether this is a pipe, the user id and the Glimlet hosts are read before the delete call,
    // while the page and the agent's local data are still there to ask.
    const bool isPipe = container->read(agentLocalLookupsProvider(agentId))->isPipe();
    const QString userId = page->agentUserId();

    QStringList hosts;
    const AsyncValue<QList<GlimletApp>> glimlets = container->read(agentGlimletProvider(agentId));
    // Uses the Glimlet list only if it is already loaded and doesn't wait for it. Otherwise hosts
    // stays empty and the removal below has just the user id to go by. Apps whose address gives no
    // host key are left out.
    if (glimlets.hasValue())
        for (const GlimletApp& app : glimlets.value())
            if (const std::optional<QString> host = glimletHostKey(app.url())) hosts.append(*host);

    try {
        const std::shared_ptr<AgentRepository> agents = agentClient(container);
        if (!agents) throw std::runtime_error("no agent client");
        auto deleting = agents->deleteAgent(agentId);
        co_await std::move(deleting);
    } catch (...) {
        agentManageLog.w(QStringLiteral("deleting an agent failed"), std::current_exception());
        if (page) {
            // Lowering the flag lets the user try again, and the return below skips the whole
            // local cleanup, since the agent still counts as existing.
            page->setFlag(&AgentManagePage::m_deleting, false);
            manageSnack(container, page, activeAppLocalizations().agentDeleteFailed(), AppSnackType::error);
        }
        co_return;
    }
    if (container->isDisposed()) co_return;

    // The account is gone on the service: what follows tidies up here and never turns the
    // deletion into a failure.
    if (isPipe) {
        // Awaited on its own, so the reloads below start after the pipe has been forgotten or the
        // failure to do so logged.
        if (const std::shared_ptr<AgentMachineChannelAccess> access = *container->read(agentMachineChannelAccessProvider)) {
            auto forgetting = logFailure(access->deletePipe(agentId), QStringLiteral("forgetting the pipe"));
            co_await std::move(forgetting);
        }
    }
    if (container->isDisposed()) co_return;
    // QCoro tasks start when they are created, so the four jobs are already under way when the
    // loop begins and it merely waits for each to end. Because logFailure swallows exceptions, one
    // failed job doesn't keep the loop from waiting for the rest.
    std::vector<QCoro::Task<void>> reloads;
    reloads.push_back(logFailure(container->read(friendsProvider).load(), QStringLiteral("the friends reload")));
    reloads.push_back(logFailure(container->read(myAgentsProvider).load(), QStringLiteral("the agents reload")));
    reloads.push_back(logFailure(container->read(chatListProvider).load(), QStringLiteral("the chat list reload")));
    reloads.push_back(logFailure(container->read(glimletEntriesControllerProvider).removeOwnedByAgent(entry.userId, hosts),
                              QStringLiteral("removing the agent's Glimlets")));
    for (QCoro::Task<void>& reload : reloads) co_await std::move(reload);
    if (container->isDisposed()) co_return;
    if (!userId.isEmpty()) container->invalidate(userProfileProvider(userId));
    container->invalidate(agentGlimletProvider(agentId));

    if (!page) co_return;
    // Taken before leaving, because closing the modal can destroy the page while the success snack
    // still needs a widget to appear over.
    QPointer<QWidget> window = page->window();
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container->read(desktopModalScopeLookupProvider);
    // Inside a desktop modal the page is popped with true as its result. Elsewhere there is
    // nothing to pop, so the agent selection is cleared instead.
    if (lookup && lookup->of(page)) {
        if (const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider))
            navigator->popRoot(page, QVariant(true));
    } else {
        container->set(selectedAgentIdProvider, std::optional<QString>());
        if (!userId.isEmpty()) {
            const ChatSelectionRef chat = *container->read(selectedChatProvider);
            // The chat and contact selections are cleared only if they point at the deleted agent:
            // with user id "u7", a chat whose peer is "u7" is deselected and one with "u9" stays
            // open.
            if (chat && chat->peerId == userId) container->set(selectedChatProvider, ChatSelectionRef());
            if (*container->read(selectedContactProvider) == userId)
                container->set(selectedContactProvider, std::optional<QString>());
        }
    }
    if (!window) co_return;
    if (const std::shared_ptr<AppSnackService> snacks = *container->read(appSnackServiceProvider))
        snacks->showAppSnack(window, activeAppLocalizations().agentDeleteSuccess(entry.nickname), AppSnackType::success);
    // Still shown in the settings window's pane until its selection moves on.
    if (page) page->setFlag(&AgentManagePage::m_deleting, false);
}

}  // namespace ostrel
