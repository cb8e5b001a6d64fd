/*
 * Lets a group's add policy and administrators be changed through the group repository. The page
 * watches the details and hands them to an async view that builds the content, whose rows report
 * taps back through callbacks. Both kinds of change run as coroutines that send the request, test
 * whether the page still exists, then show a snack on failure or invalidate the details provider
 * on success. A policy choice is shown before its request ends, while a role change shows only
 * with new details.
 */
#include "app/features/chat/presentation/groups/group_manage_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_list_divider.h"
#include "app/features/chat/presentation/groups/group_member_admin_picker_page.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/features/chat/presentation/groups/group_peer_row.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const QString kPolicyAll = QStringLiteral("all_members");
const QString kPolicyOwnerOnly = QStringLiteral("owner_only");

QLabel* manageIconLabel(int codePoint, int size, QColor AppPalette::*role, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    // The role is a pointer to a palette member, so each run of the callback looks the colour up
    // in the current palette instead of keeping an old one.
    followTheme(label, [label, codePoint, size, role] {
        label->setPixmap(AppIcons::pixmap(codePoint, size, ThemeContext::instance().palette().*role,
                                          label->devicePixelRatioF()));
    });
    return label;
}

QWidget* manageCard(QWidget* parent) {
    auto* card = new QWidget(parent);
    fillWithPaletteRole(card, &AppPalette::surface);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return card;
}

// Serves promotion and demotion alike; only the role differs. A refused change ends in a snack and
// a normal return, so whoever awaits the task sees no exception from it. The ids are taken by
// value because the coroutine can outlive the caller's arguments.
QCoro::Task<void> runGroupRoleChange(QPointer<GroupManagePage> page, ProviderContainer* container, QString chatId,
                                     QString userId, QString role) {
    std::exception_ptr failure;
    try {
        // The local copy of the shared pointer keeps the repository alive while the request is
        // suspended. Reading inside the try also turns a failed provider read into the snack.
        const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
        auto changing = groups->setMemberRole(chatId, userId, role);
        co_await std::move(changing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed during the wait, which nulls the QPointer. The snack needs
    // the page's context, so this test comes before either outcome is handled.
    if (!page) co_return;
    if (failure) {
        showPageSnack(*container, groupPageContext(page), groupFailureText(failure), AppSnackType::error);
        co_return;
    }
    container->invalidate(conversationDetailsProvider(chatId));
}

// A coroutine of its own, so that the pointer and the id live in its frame and not in the picker's
// callback. A page already gone ends it without a request.
QCoro::Task<void> promoteThroughManagePage(QPointer<GroupManagePage> page, QString userId) {
    if (!page) co_return;
    auto promoting = page->promoteToAdmin(std::move(userId));
    co_await std::move(promoting);
}

}  // namespace

// Needs a live page on entry, since the container and the chat id are read from it before the
// first wait; setPolicy passes itself. After the wait the page is used only once the null test has
// passed, and finishPolicyChange gets a null failure on success.
QCoro::Task<void> runGroupPolicyChange(QPointer<GroupManagePage> page, QString policy, std::optional<QString> previous) {
    ProviderContainer* container = &page->container();
    const QString chatId = page->chatId();
    std::exception_ptr failure;
    try {
        const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
        auto changing = groups->setMemberAddPolicy(chatId, policy);
        co_await std::move(changing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!page) co_return;
    page->finishPolicyChange(previous, failure);
}

// ---- Policy row ------------------------------------------------------------------------------

GroupPolicyOptionRow::GroupPolicyOptionRow(ProviderContainer& container, const QString& label,
                                           std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(makeThemedLabel(label, AppTextStyles::bodyMedium(), &AppPalette::textPrimary), 1);
    m_check = manageIconLabel(icons::kCheckAlt, 20, &AppPalette::accent, content);
    row->addWidget(m_check);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new InkSurface(**container.read(schedulerProvider), content, {.onTap = [this] { activate(); }},
                                    {.padding = QMargins(20, 16, 20, 16), .hover = InkHover::neutral}, this));
    // Starts unchecked but tappable; the page's syncPolicy sets the real choice after the content
    // is built.
    setState(false, true);
}

void GroupPolicyOptionRow::setState(bool selected, bool takesTaps) {
    m_selected = selected;
    m_takesTaps = takesTaps;
    // The check keeps its room, so the label never moves when the choice does.
    QSizePolicy keep = m_check->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_check->setSizePolicy(keep);
    m_check->setVisible(selected);
}

void GroupPolicyOptionRow::activate() {
    // Clicks on the surface come through here too, so clearing m_takesTaps is enough to block
    // them. The second test matters because calling an empty std::function throws.
    if (m_takesTaps && m_onTap) m_onTap();
}

// ---- Content ---------------------------------------------------------------------------------

GroupManageContent::GroupManageContent(ProviderContainer& container, const ConversationDetails& details,
                                       Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)) {
    // The rows and id lists are built once from these details and not updated later; new details
    // need a new content. The four callbacks are called without a test, so each must be set.
    const AppLocalizations& texts = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 40);
    column->setSpacing(0);

    auto* caption = makeThemedLabel(texts.chatGroupAddPolicyLabel(), AppTextStyles::bodySmall(),
                                    &AppPalette::textSecondary);
    caption->setContentsMargins(20, 0, 20, 8);
    column->addWidget(caption);

    QWidget* policyCard = manageCard(this);
    // setPolicy addresses the rows by index and so relies on this order: 0 is all_members, 1 is
    // owner_only.
    const QList<std::pair<QString, QString>> choices{{kPolicyAll, texts.chatGroupAddPolicyAll()},
                                                     {kPolicyOwnerOnly, texts.chatGroupAddPolicyOwnerOnly()}};
    for (const auto& [value, label] : choices) {
        if (!m_policyRows.isEmpty()) policyCard->layout()->addWidget(new GroupListDivider(20, &AppPalette::surface));
        // A structured binding: clang 14 captures one only through an init-capture.
        auto* row = new GroupPolicyOptionRow(container, label, [this, value = value] { m_callbacks.onPolicy(value); });
        row->setObjectName(QStringLiteral("policy-") + value);
        m_policyRows.append(row);
        policyCard->layout()->addWidget(row);
    }
    column->addWidget(policyCard);
    column->addSpacing(12);

    QWidget* adminCard = manageCard(this);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 4, 12, 4);
    headerRow->addWidget(makeThemedLabel(texts.chatGroupAdminsLabel(), AppTextStyles::bodyMedium(),
                                         &AppPalette::textPrimary),
                         1);
    auto* addIcon = new QWidget;
    auto* addIconLayout = new QHBoxLayout(addIcon);
    addIconLayout->setContentsMargins(12, 12, 12, 12);
    addIconLayout->addWidget(manageIconLabel(icons::kPersonAdd, 20, &AppPalette::textPrimary));
    auto* add = new InkSurface(**container.read(schedulerProvider), addIcon, {.onTap = [this] { m_callbacks.onAddAdmin(); }},
                               {.borderRadius = 10, .hover = InkHover::neutral});
    add->setObjectName(QStringLiteral("add-admin"));
    // The icon's 20 pixels and the margin of 12 on both sides give 12 + 20 + 12 = 44.
    add->setFixedSize(44, 44);
    add->setToolTip(texts.chatGroupAddAdmin());
    m_addAdmin = add;
    headerRow->addWidget(add);
    adminCard->layout()->addWidget(header);

    for (const ConversationParticipant& participant : details.participants) {
        // Participants with any other role enter neither list, so they get no row and can't be
        // promoted or demoted from here.
        if (participant.role == QLatin1String("admin")) m_adminIds.append(participant.userId);
        else if (participant.role == QLatin1String("member")) m_memberIds.append(participant.userId);
    }
    if (!m_adminIds.isEmpty()) adminCard->layout()->addWidget(new GroupListDivider(20, &AppPalette::surface));
    for (const QString& userId : m_adminIds) {
        AppButton* dismiss = AppButton::dangerTinted(texts.chatGroupRemoveAdmin(), [this, userId] {
            m_callbacks.onDemote(userId);
        });
        adminCard->layout()->addWidget(new GroupPeerRow(container, userId, 36, dismiss, nullptr));
    }
    if (!m_memberIds.isEmpty()) {
        // One admin and two members give 68; two members and no admin give 20, as the divider then
        // sits right under the header. Without members the field stays at -1.
        m_memberDividerIndent = m_adminIds.isEmpty() ? 20 : 68;
        adminCard->layout()->addWidget(new GroupListDivider(m_memberDividerIndent, &AppPalette::surface));
    }
    for (const QString& userId : m_memberIds) {
        auto* row = new GroupPeerRow(container, userId, 36, manageIconLabel(icons::kPersonAdd, 16,
                                                                            &AppPalette::textTertiary),
                                     [this, userId] { m_callbacks.onPromote(userId); });
        row->setObjectName(QStringLiteral("promote-") + userId);
        adminCard->layout()->addWidget(row);
    }
    column->addWidget(adminCard);
    // Takes up the spare height when the cards are shorter than the viewport, so they stay at the
    // top.
    column->addStretch(1);
}

// Checks the row whose value equals the policy; any policy other than these two leaves both
// unchecked. While saving, neither row takes taps.
void GroupManageContent::setPolicy(const QString& policy, bool saving) {
    m_policyRows[0]->setState(policy == kPolicyAll, !saving);
    m_policyRows[1]->setState(policy == kPolicyOwnerOnly, !saving);
}

QStringList GroupManageContent::adminIds() const { return m_adminIds; }

QStringList GroupManageContent::memberIds() const { return m_memberIds; }

// ---- Page ------------------------------------------------------------------------------------

GroupManagePage::GroupManagePage(ProviderContainer& container, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("groupManagePage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

GroupManagePage::~GroupManagePage() = default;

QString GroupManagePage::shownPolicy() const {
    if (m_optimisticPolicy) return *m_optimisticPolicy;
    return m_details ? m_details->memberAddPolicy : QString();
}

// The view is made at the first render and afterwards only fed new values. The order matters: the
// details are stored first, then the optimistic policy may be dropped, and only then are the view
// and the rows brought up to date.
void GroupManagePage::render() {
    if (!m_view) {
        ProviderContainer* owner = &container();
        const QString chatId = m_chatId;
        auto* view = new AsyncValueView<ConversationDetails>({
            .data = [this](const ConversationDetails& details) -> QWidget* {
                auto* scroll = new QScrollArea;
                scroll->setFrameShape(QFrame::NoFrame);
                scroll->setWidgetResizable(true);
                scroll->viewport()->setAutoFillBackground(false);
                m_content = new GroupManageContent(
                    container(), details,
                    {.onPolicy = [this](const QString& policy) { setPolicy(policy); },
                     .onAddAdmin = [this] { openMemberAdminPicker(); },
                     .onPromote = [this](const QString& userId) {
                         fireAndForget(promoteToAdmin(userId), QStringLiteral("group_manage.promote"));
                     },
                     .onDemote = [this](const QString& userId) { removeAdmin(userId); }});
                m_content->setAutoFillBackground(false);
                scroll->setWidget(m_content);
                return scroll;
            },
            .onRetry = [owner, chatId] { owner->invalidate(conversationDetailsProvider(chatId)); },
        });
        m_view = view;
        m_column->addWidget(view, 1);
    }
    const AsyncValue<ConversationDetails> details = watch(conversationDetailsProvider(m_chatId));
    if (const auto data = details.valueOrNull()) {
        m_details = data;
        // Once refetched details arrive after a change, the service is the truth again: a later
        // change made elsewhere must show.
        if (m_awaitingRefetch && !m_saving && !details.isLoading() && data != m_detailsAtSuccess) {
            // The details are compared as shared pointers, by identity, so a refetch with equal
            // contents still ends the bridge. A value carried along while loading does not, nor
            // does the very object that was shown at success.
            m_awaitingRefetch = false;
            m_optimisticPolicy.reset();
        }
    }
    static_cast<AsyncValueView<ConversationDetails>*>(m_view)->setValue(details);
    // Content built for this value starts with no row checked, so the policy is pushed after
    // setValue.
    syncPolicy();
}

void GroupManagePage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // A page can be shown more than once, for instance after being hidden; the flag keeps the
    // chrome from being placed twice.
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    placeGroupPageChrome(container(), this, m_column, activeAppLocalizations().chatGroupManageTitle());
}

void GroupManagePage::syncPolicy() {
    if (m_content) m_content->setPolicy(shownPolicy(), m_saving);
}

void GroupManagePage::setPolicy(const QString& policy) {
    if (m_saving) return;
    // This is what a refusal restores, and it can itself be a choice still waiting for its
    // refetch. Say the details hold all_members and owner_only was just saved: choosing
    // all_members before new details arrive stores owner_only here, and a refusal goes back to
    // that, not to the older details.
    const std::optional<QString> previous = m_optimisticPolicy;
    m_optimisticPolicy = policy;
    // Set before the coroutine starts, because a QCoro task runs at once up to its first wait, and
    // finishPolicyChange may only clear the flag after it was set.
    m_saving = true;
    syncPolicy();
    fireAndForget(runGroupPolicyChange(QPointer<GroupManagePage>(this), policy, previous),
                  QStringLiteral("group_manage.policy"));
}

void GroupManagePage::finishPolicyChange(const std::optional<QString>& previous, std::exception_ptr failure) {
    m_saving = false;
    if (failure) {
        m_optimisticPolicy = previous;
        syncPolicy();
        showPageSnack(container(), groupPageContext(this), groupFailureText(failure), AppSnackType::error);
        return;
    }
    // The optimistic policy stays until render sees details other than these. Both fields are set
    // before the invalidate, so any render it causes can already compare. Holding the shared
    // pointer also keeps the old object alive, so new details can't reuse its address and pass for
    // unchanged.
    m_detailsAtSuccess = m_details;
    m_awaitingRefetch = true;
    syncPolicy();
    container().invalidate(conversationDetailsProvider(m_chatId));
}

QCoro::Task<void> GroupManagePage::promoteToAdmin(QString userId) {
    return runGroupRoleChange(QPointer<GroupManagePage>(this), &container(), m_chatId, std::move(userId),
                              QStringLiteral("admin"));
}

void GroupManagePage::removeAdmin(const QString& userId) {
    fireAndForget(runGroupRoleChange(QPointer<GroupManagePage>(this), &container(), m_chatId, userId,
                                     QStringLiteral("member")),
                  QStringLiteral("group_manage.demote"));
}

void GroupManagePage::openMemberAdminPicker() {
    if (!m_details) return;
    QStringList members;
    QSet<QString> admins;
    // The picker gets a snapshot of the last details: members in participant order, administrators
    // as a set, other roles left out.
    for (const ConversationParticipant& participant : m_details->participants) {
        if (participant.role == QLatin1String("member")) members.append(participant.userId);
        else if (participant.role == QLatin1String("admin")) admins.insert(participant.userId);
    }
    const QPointer<GroupManagePage> self(this);
    // The picker may outlive this page, so its callback holds a QPointer, and
    // promoteThroughManagePage does nothing once the page is gone.
    auto* picker = new GroupMemberAdminPickerPage(container(), m_chatId, members, admins, [self](QString userId) {
        return promoteThroughManagePage(self, std::move(userId));
    });
    fireAndForget(pushModalSubPage(container(), groupPageContext(this), picker,
                                   activeAppLocalizations().chatGroupAddAdmin()),
                  QStringLiteral("group_manage.admin_picker"));
}

}  // namespace ostrel
