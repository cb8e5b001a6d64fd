#include "app/features/chat/presentation/groups/group_member_picker_page.h"

#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_member_batch.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

GroupMemberPickerPage::GroupMemberPickerPage(ProviderContainer& container, QString chatId, QSet<QString> memberIds,
                                             QWidget* parent)
    : GroupMemberBatchPage(container, std::move(chatId), QStringLiteral("groupMemberPickerPage"),
                           QStringLiteral("group_member_picker.add"), parent),
      m_memberIds(std::move(memberIds)) {}

QString GroupMemberPickerPage::title() const {
    const AppLocalizations& texts = activeAppLocalizations();
    return m_selected.isEmpty() ? texts.chatAddMembers() : texts.chatAddMembersCount(m_selected.size());
}

std::function<QCoro::Task<void>(QString)> GroupMemberPickerPage::batchStep(std::shared_ptr<GroupRepository> groups) const {
    return [groups = std::move(groups), chatId = chatId()](QString userId) {
        return groups->addMember(chatId, std::move(userId));
    };
}

QString GroupMemberPickerPage::successText(qsizetype done) const {
    return activeAppLocalizations().chatMembersAdded(done);
}

QString GroupMemberPickerPage::failureText(const GroupMemberBatchOutcome& outcome) const {
    const AppLocalizations& texts = activeAppLocalizations();
    const QString reason = groupFailureText(outcome.failures.first().error);
    return outcome.done.isEmpty()
               ? texts.chatAddMemberFailedWithReason(reason)
               : texts.chatAddMembersPartialFailure(outcome.done.size(), outcome.failures.size(), reason);
}

void GroupMemberPickerPage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    if (!m_body) {
        FriendMultiPickerOptions options;
        options.onToggle = [this](const QString& userId) { toggle(userId); };
        options.searchHint = texts.chatSearchFriendsHint();
        options.emptyText = texts.chatNoFriendsToAdd();
        m_body = new FriendMultiPickerBody(container(), std::move(options), this);
        m_column->addWidget(m_body, 1);
        m_confirm = AppButton::primary(texts.contactsAdd(), [this] { confirm(); }, {.size = AppButtonSize::medium});
        m_column->addWidget(new DesktopModalFooter({}, m_confirm, this));
    }
    QList<PickerEntry> candidates;
    if (const auto friends = watch(friendsProvider).state().valueOrNull()) {
        for (const Friendship& friendship : *friends) {
            if (m_memberIds.contains(friendship.id)) continue;
            candidates.append({.id = friendship.id,
                               .name = friendship.displayName(),
                               .avatarUrl = friendship.avatarUrl.isEmpty() ? std::nullopt
                                                                           : std::optional<QString>(friendship.avatarUrl),
                               .kind = friendship.type == QLatin1String("agent") ? QStringLiteral("agent")
                                                                                 : QStringLiteral("friend")});
        }
    }
    m_body->setEntries(candidates);
    sync();
}

}  // namespace ostrel
