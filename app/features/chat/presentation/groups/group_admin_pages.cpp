/*
 * Builds the sub-pages reached from a group's information page and pushes them with their titles.
 * Each opener creates its page widget, picks the localized title and passes both to one shared
 * coroutine, whose task it returns as its own. The openers are plain functions, so the widget is
 * built during the call itself, before anything is awaited.
 */
#include "app/features/chat/presentation/groups/group_admin_pages.h"

#include "app/core/router/modal_navigation.h"
#include "app/features/chat/presentation/groups/agent_governance_page.h"
#include "app/features/chat/presentation/groups/group_description_editor_page.h"
#include "app/features/chat/presentation/groups/group_manage_page.h"
#include "app/features/chat/presentation/groups/group_member_list_page.h"
#include "app/features/chat/presentation/groups/group_member_picker_page.h"
#include "app/features/chat/presentation/groups/group_member_remove_page.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

// Takes the page context and title by value, so the coroutine owns them while it waits. It ends
// when the push it awaits ends, and an exception from that push reaches whoever awaits the opener.
// `child` comes without a parent and is passed straight on.
QCoro::Task<void> pushGroupSubPage(ProviderContainer* container, PageContext page, QWidget* child, QString title) {
    auto pushing = pushModalSubPage(*container, std::move(page), child, std::move(title));
    co_await std::move(pushing);
}

}  // namespace

QCoro::Task<void> openGroupManagePage(ProviderContainer& container, PageContext page, QString chatId) {
    return pushGroupSubPage(&container, std::move(page), new GroupManagePage(container, std::move(chatId)),
                            activeAppLocalizations().chatGroupManageTitle());
}

// The count is used for the title alone; the page itself gets only the chat id.
QCoro::Task<void> openGroupMemberListPage(ProviderContainer& container, PageContext page, QString chatId,
                                          int memberCount) {
    return pushGroupSubPage(&container, std::move(page), new GroupMemberListPage(container, std::move(chatId)),
                            activeAppLocalizations().chatGroupMembersCount(memberCount));
}

// The set of current member ids is moved into the page, which works from this snapshot.
QCoro::Task<void> openGroupMemberPickerPage(ProviderContainer& container, PageContext page, QString chatId,
                                            QSet<QString> memberIds) {
    return pushGroupSubPage(&container, std::move(page),
                            new GroupMemberPickerPage(container, std::move(chatId), std::move(memberIds)),
                            activeAppLocalizations().chatAddMembers());
}

QCoro::Task<void> openGroupMemberRemovePage(ProviderContainer& container, PageContext page, QString chatId) {
    return pushGroupSubPage(&container, std::move(page), new GroupMemberRemovePage(container, std::move(chatId)),
                            activeAppLocalizations().chatRemoveMembers());
}

// The caller supplies both the text and the right to edit it; neither is looked up here.
QCoro::Task<void> openGroupDescriptionEditorPage(ProviderContainer& container, PageContext page, QString chatId,
                                                 QString description, bool canEdit) {
    return pushGroupSubPage(
        &container, std::move(page),
        new GroupDescriptionEditorPage(container, std::move(chatId), std::move(description), canEdit),
        activeAppLocalizations().chatGroupDescription());
}

QCoro::Task<void> openAgentGovernancePage(ProviderContainer& container, PageContext page, QString chatId) {
    return pushGroupSubPage(&container, std::move(page), new AgentGovernancePage(container, std::move(chatId)),
                            activeAppLocalizations().agentGovernanceTitle());
}

}  // namespace ostrel
