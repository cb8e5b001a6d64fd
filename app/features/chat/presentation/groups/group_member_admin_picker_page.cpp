/*
 * Builds a list of group members and, on a tap, runs the promotion callback for the tapped id. The
 * content is made on the first show, either a centred text or one row per id, and each row calls
 * promote(). That starts a detached coroutine which awaits the callback, then closes the root or
 * shows the error. The coroutine and the page share m_busy, which lets one promotion run at a
 * time.
 */
#include "app/features/chat/presentation/groups/group_member_admin_picker_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/presentation/groups/group_list_divider.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/features/chat/presentation/groups/group_peer_row.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

QCoro::Task<void> runAdminPickerPromote(QPointer<GroupMemberAdminPickerPage> page, QString userId) {
    // Taken before the first await, because the page may be deleted while the request runs.
    ProviderContainer* container = &page->m_container;
    std::exception_ptr failure;
    // The call itself sits inside the try too, so a throw made before a task is returned is
    // handled like a failed request.
    try {
        auto promoting = page->m_onPromote(userId);
        co_await std::move(promoting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A page closed in the meantime gets neither an error nor a second close.
    if (!page) co_return;
    // Clearing m_busy lets the user tap again. After a success it stays set, so no second
    // promotion can start while the page closes.
    if (failure) {
        page->m_busy = false;
        showPageSnack(*container, groupPageContext(page), groupFailureText(failure), AppSnackType::error);
        co_return;
    }
    if (container->isDisposed()) co_return;
    // The picker and the pages under it share one sheet: closing the root closes them all.
    if (const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider))
        navigator->popRoot(page, QVariant());
}

GroupMemberAdminPickerPage::GroupMemberAdminPickerPage(ProviderContainer& container, QString chatId,
                                                       QStringList memberIds, QSet<QString> adminIds,
                                                       PromoteCallback onPromote, QWidget* parent)
    : QWidget(parent), m_container(container), m_chatId(std::move(chatId)), m_memberIds(std::move(memberIds)),
      m_adminIds(std::move(adminIds)), m_onPromote(std::move(onPromote)) {
    setObjectName(QStringLiteral("groupMemberAdminPickerPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
}

// Searches the whole widget tree below the page, so it is empty before the first show and when
// there are no members.
QList<GroupPeerRow*> GroupMemberAdminPickerPage::rows() const { return findChildren<GroupPeerRow*>(); }

void GroupMemberAdminPickerPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    build();
}

void GroupMemberAdminPickerPage::build() {
    // Show events come again after a hide; without the flag the chrome and the list would be added
    // twice.
    if (m_built) return;
    m_built = true;
    auto* column = static_cast<QVBoxLayout*>(layout());
    const AppLocalizations& texts = activeAppLocalizations();
    // A null result is taken to mean that the page sits in a sheet and got no bar of its own,
    // which also decides the background.
    const bool inSheet = placeGroupPageChrome(m_container, this, column, texts.chatGroupAddAdmin()) == nullptr;
    fillWithPaletteRole(this, inSheet ? &AppPalette::surface : &AppPalette::canvas);
    if (m_memberIds.isEmpty()) {
        auto* none = new QLabel(texts.chatGroupNoEligibleMembers());
        none->setObjectName(QStringLiteral("admin-picker-empty"));
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        none->setContentsMargins(20, 20, 20, 20);
        followTheme(none, [none] {
            none->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            QPalette colours = none->palette();
            colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
            none->setPalette(colours);
        });
        column->addWidget(none, 1);
        return;
    }
    const auto [scroll, list, rows] = makeScrolledRows();
    fillWithPaletteRole(list, &AppPalette::surface);
    for (int i = 0; i < m_memberIds.size(); ++i) {
        // Each callback captures its own copy of the id.
        const QString userId = m_memberIds[i];
        if (i > 0) rows->addWidget(new GroupListDivider(72, &AppPalette::surface));
        rows->addWidget(new GroupPeerRow(m_container, userId, 40, nullptr, [this, userId] { promote(userId); }));
    }
    // Takes up the spare height, so a short list stays at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

void GroupMemberAdminPickerPage::promote(const QString& userId) {
    if (m_busy || !m_onPromote) return;
    // Set before the start: the coroutine runs at once up to its first suspension, and a failure
    // that early must find the flag set in order to clear it.
    m_busy = true;
    fireAndForget(runAdminPickerPromote(QPointer<GroupMemberAdminPickerPage>(this), userId),
                  QStringLiteral("group_admin_picker.promote"));
}

}  // namespace ostrel
