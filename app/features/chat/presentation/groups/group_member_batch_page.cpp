/*
 * Keeps an ordered selection and sends it as one batch. toggle() and confirm() change the state,
 * and sync() copies it to the list, the button and the titles. confirm() starts a detached
 * coroutine that runs the derived page's step for the chosen ids and hands the outcome to
 * finish(), if the page still exists.
 */
#include "app/features/chat/presentation/groups/group_member_batch_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_member_batch.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

// The container and the chat id are taken before the await, since the page may be gone after it.
QCoro::Task<void> runGroupMemberBatchPage(QPointer<GroupMemberBatchPage> page, QStringList userIds) {
    ProviderContainer* container = &page->container();
    const QString chatId = page->m_chatId;
    auto running = runGroupMemberBatch(userIds, page->batchStep(*container->read(groupRepositoryProvider)));
    const GroupMemberBatchOutcome outcome = co_await std::move(running);
    // Comes before the page check, so that a closed page or a partly failed batch still refreshes
    // the details.
    if (!outcome.done.isEmpty() && !container->isDisposed()) container->invalidate(conversationDetailsProvider(chatId));
    if (!page) co_return;
    page->finish(outcome);
}

GroupMemberBatchPage::GroupMemberBatchPage(ProviderContainer& container, QString chatId, const QString& objectName,
                                           QString taskName, QWidget* parent)
    : ConsumerWidget(container, parent), m_column(new QVBoxLayout(this)), m_chatId(std::move(chatId)),
      m_taskName(std::move(taskName)) {
    setObjectName(objectName);
    fillWithPaletteRole(this, &AppPalette::surface);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

void GroupMemberBatchPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    // title() is pure virtual in this class, so the constructor could not call it.
    m_bar = placeGroupPageChrome(container(), this, m_column, title());
    sync();
}

void GroupMemberBatchPage::toggle(const QString& userId) {
    if (m_submitting) return;
    // Choosing again moves an id to the end: from A, B, two toggles of A give B, A.
    if (!m_selected.removeOne(userId)) m_selected.append(userId);
    sync();
}

void GroupMemberBatchPage::sync() {
    // The derived page sets the list and the button, so either may still be null here.
    if (m_body) m_body->setSelectedIds(QSet<QString>(m_selected.cbegin(), m_selected.cend()));
    if (m_confirm) m_confirm->setLoading(m_submitting);
    setGroupSheetTitle(container(), this, title());
    if (m_bar) m_bar->setTitle(title());
}

void GroupMemberBatchPage::confirm() {
    if (m_submitting) return;
    if (m_selected.isEmpty()) {
        showPageSnack(container(), groupPageContext(this), activeAppLocalizations().chatSelectAtLeastOneMember(),
                      AppSnackType::warning);
        return;
    }
    // Set before the start, because a batch that never suspends reaches finish() before
    // fireAndForget() returns.
    m_submitting = true;
    sync();
    fireAndForget(runGroupMemberBatchPage(QPointer<GroupMemberBatchPage>(this), m_selected), m_taskName);
}

void GroupMemberBatchPage::finish(const GroupMemberBatchOutcome& outcome) {
    m_submitting = false;
    // With five chosen and two failed, those two remain selected.
    for (const QString& done : outcome.done) m_selected.removeOne(done);
    sync();
    const PageContext page = groupPageContext(this);
    if (outcome.failures.isEmpty()) {
        showPageSnack(container(), page, successText(outcome.done.size()), AppSnackType::success);
        if (const std::shared_ptr<PageNavigator> navigator = *container().read(pageNavigatorProvider))
            navigator->popRoot(this, QVariant());
        return;
    }
    showPageSnack(container(), page, failureText(outcome), AppSnackType::error);
}

}  // namespace ostrel
