/*
 * Lets the user choose friends who are not yet in the group and adds them one after another.
 * render() creates the list and button once, then refills the list from the watched friends.
 * toggle(), confirm() and finish() change the selection or the submitting flag and call sync() to
 * show it. The requests run in a detached coroutine that can outlive the page; it refreshes the
 * conversation details and calls finish() only on a page that still exists.
 */
#include "app/features/chat/presentation/groups/group_member_picker_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/page_navigator.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_snack.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_member_batch.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

QCoro::Task<void> runGroupMemberAdding(QPointer<GroupMemberPickerPage> page, QStringList userIds) {
    ProviderContainer* container = &page->container();
    // Copied, like the container pointer, because the page may be deleted during the await.
    const QString chatId = page->m_chatId;
    const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
    // The step owns the repository pointer and the chat id and does not capture the page, so the
    // remaining requests go on after the page closes.
    auto adding = runGroupMemberBatch(userIds, [groups, chatId](QString userId) {
        return groups->addMember(chatId, std::move(userId));
    });
    const GroupMemberBatchOutcome outcome = co_await std::move(adding);
    // One added member is enough to make the details stale, so this does not wait for a full
    // success or an open page.
    if (!outcome.done.isEmpty() && !container->isDisposed()) container->invalidate(conversationDetailsProvider(chatId));
    if (!page) co_return;
    page->finish(outcome);
}

GroupMemberPickerPage::GroupMemberPickerPage(ProviderContainer& container, QString chatId, QSet<QString> memberIds,
                                             QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_memberIds(std::move(memberIds)),
      m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("groupMemberPickerPage"));
    fillWithPaletteRole(this, &AppPalette::surface);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

QString GroupMemberPickerPage::title() const {
    const AppLocalizations& texts = activeAppLocalizations();
    // The title carries the count as soon as someone is chosen, which is why sync() sets it again
    // after each change.
    return m_selected.isEmpty() ? texts.chatAddMembers() : texts.chatAddMembersCount(m_selected.size());
}

void GroupMemberPickerPage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    // Built on the first run only; later runs keep the widgets and replace just the entries.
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
    // While the friends are loading or have failed without a value, the list gets no entries.
    if (const auto friends = watch(friendsProvider).state().valueOrNull()) {
        for (const Friendship& friendship : *friends) {
            // Skips the ids handed to the constructor as members.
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
    // Applies the selection again once the entries have been replaced.
    sync();
}

void GroupMemberPickerPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    m_bar = placeGroupPageChrome(container(), this, m_column, title());
    sync();
}

void GroupMemberPickerPage::toggle(const QString& userId) {
    // The selection is frozen during a batch, so it still matches the ids that were sent.
    if (m_submitting) return;
    // removeOne() returns false for an id that is not selected, and only then is it appended, so
    // no id appears twice.
    if (!m_selected.removeOne(userId)) m_selected.append(userId);
    sync();
}

void GroupMemberPickerPage::sync() {
    // A show or a toggle can come before the first render. The button is created together with the
    // list, so this one test covers both.
    if (!m_body) return;
    m_body->setSelectedIds(QSet<QString>(m_selected.cbegin(), m_selected.cend()));
    m_confirm->setLoading(m_submitting);
    setGroupSheetTitle(container(), this, title());
    if (m_bar) m_bar->setTitle(title());
}

void GroupMemberPickerPage::confirm() {
    if (m_submitting) return;
    if (m_selected.isEmpty()) {
        showPageSnack(container(), groupPageContext(this), activeAppLocalizations().chatSelectAtLeastOneMember(),
                      AppSnackType::warning);
        return;
    }
    // Must precede the start: a batch that finishes without suspending clears the flag in
    // finish(), and setting it afterwards would lock the page.
    m_submitting = true;
    sync();
    fireAndForget(runGroupMemberAdding(QPointer<GroupMemberPickerPage>(this), m_selected),
                  QStringLiteral("group_member_picker.add"));
}

void GroupMemberPickerPage::finish(const GroupMemberBatchOutcome& outcome) {
    m_submitting = false;
    // Leaves the failed ids selected, so pressing the button again sends just those.
    for (const QString& added : outcome.done) m_selected.removeOne(added);
    sync();
    const AppLocalizations& texts = activeAppLocalizations();
    const PageContext page = groupPageContext(this);
    if (outcome.failures.isEmpty()) {
        showPageSnack(container(), page, texts.chatMembersAdded(outcome.done.size()), AppSnackType::success);
        if (const std::shared_ptr<PageNavigator> navigator = *container().read(pageNavigatorProvider))
            navigator->popRoot(this, QVariant());
        return;
    }
    // Only the first failure gives the reason. With three chosen and one added, the message
    // carries 1 done, 2 failed and that reason; with none added, the reason alone.
    const QString reason = groupFailureText(outcome.failures.first().error);
    const QString message = outcome.done.isEmpty()
                                ? texts.chatAddMemberFailedWithReason(reason)
                                : texts.chatAddMembersPartialFailure(outcome.done.size(), outcome.failures.size(), reason);
    showPageSnack(container(), page, message, AppSnackType::error);
}

}  // namespace ostrel
