/*
 * Lets an owner mute each agent of a group and choose how readily it answers, one card per agent.
 * A change shows at once: startPatch writes it to m_local, marks the agent busy and redraws its
 * card, then runAgentSettingsPatch sends it and finishPatch settles on the stored result or goes
 * back to the previous settings. m_local is what the cards show, and m_busy allows one patch at a
 * time per agent while other agents stay usable. The coroutines hold the page through a QPointer
 * and check it after each wait, since the page may be closed meanwhile.
 */
#include "app/features/chat/presentation/groups/agent_governance_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/data/agent_group_settings_repository.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/presentation/groups/agent_activity_slider.h"
#include "app/features/chat/presentation/groups/group_list_divider.h"
#include "app/features/chat/presentation/groups/group_page_chrome.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kCustomActivityMin = 1;
// Four digits, matching the input dialog's maxLength; a larger bound needs a longer field.
constexpr int kCustomActivityMax = 3600;

QLabel* governanceLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role) {
    return makeThemedLabel(text, style, role, Qt::AlignLeft | Qt::AlignVCenter, true);
}

// Asks for a pause in seconds and applies it as a reply-all stop. Arguments are taken by value
// because the coroutine outlives the call that started it, including the list row `agent` came
// from.
QCoro::Task<void> runCustomActivity(ProviderContainer* container, QPointer<AgentGovernancePage> page,
                                    OwnerAgentSettings agent) {
    const AppLocalizations& texts = activeAppLocalizations();
    // Prefers the settings on show, since `agent` was copied when the card was built and may
    // predate later changes. Only a custom pause is prefilled: 10 appears in the field, while a
    // preset or "@ only" leaves it empty.
    const AgentActivityStop current = currentAgentActivityStop(page->shownSettings(agent.agentId).value_or(agent.settings));
    auto asking = showAppInputDialog(
        page, {.title = texts.agentGovernanceActivityCustomTitle(),
               .hint = texts.agentGovernanceActivityCustomHint(kCustomActivityMin, kCustomActivityMax),
               .initialValue = current.isCustom() ? QString::number(*current.seconds) : QString(),
               .counterText = QString(),
               .maxLength = 4,
               .digitsOnly = true});
    const std::optional<QString> answer = co_await std::move(asking);
    // Cancelling or leaving the field empty changes nothing and shows no message. The page test
    // must come before any use of `page` or `container` below.
    if (!answer || answer->isEmpty() || !page) co_return;
    bool number = false;
    const int seconds = answer->toInt(&number);
    // Digits alone do not guarantee the range: 0 and 9999 can both be typed and are refused here.
    if (!number || seconds < kCustomActivityMin || seconds > kCustomActivityMax) {
        showPageSnack(*container, groupPageContext(page),
                      activeAppLocalizations().agentGovernanceActivityCustomInvalid(kCustomActivityMin,
                                                                                     kCustomActivityMax),
                      AppSnackType::error);
        co_return;
    }
    // patchActivity checks again for a running patch and an unchanged stop, as either may have
    // come about while the dialog was open. Entering 60 simply selects that preset.
    page->patchActivity(agent, AgentActivityStop::replyAll(seconds));
}

}  // namespace

// Drops the stored pause in mention mode, so two such settings give equal stops whatever their
// delays are.
AgentActivityStop currentAgentActivityStop(const AgentGroupSettings& settings) {
    if (settings.replyMode == QLatin1String("mention")) return AgentActivityStop::mentionOnly();
    return AgentActivityStop::replyAll(settings.batchDelaySeconds);
}

// Sends one change and reports the outcome to the page. `page` must be alive on entry, since it is
// read before the first wait.
QCoro::Task<void> runAgentSettingsPatch(QPointer<AgentGovernancePage> page, QString agentId,
                                        AgentGroupSettings::Changes changes, AgentGroupSettings previous) {
    ProviderContainer* container = &page->container();
    const QString chatId = page->chatId();
    std::optional<AgentGroupSettings> stored;
    try {
        // Holding the shared pointer keeps the repository alive until the request finishes, even
        // if the provider lets go of it.
        const std::shared_ptr<AgentGroupSettingsRepository> repository =
            *container->read(agentGroupSettingsRepositoryProvider);
        auto patching = repository->patch(chatId, agentId, changes);
        stored = co_await std::move(patching);
    } catch (...) {
        // Any exception, from reading the repository or from the request, becomes an empty result,
        // which finishPatch treats as failure. Without this the agent would stay busy and its
        // controls locked.
        stored.reset();
    }
    if (!page) co_return;
    page->finishPatch(agentId, stored, previous);
}

// ---- Card ------------------------------------------------------------------------------------

AgentGovernanceCard::AgentGovernanceCard(ProviderContainer& container, const OwnerAgentSettings& agent,
                                         Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("agent-card-") + agent.agentId);
    fillWithPaletteRole(this, &AppPalette::surface);
    const AppLocalizations& texts = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 12);
    header->setSpacing(12);
    // An agent without a nickname is titled with its id.
    const QString name = agent.nickname.isEmpty() ? agent.agentId : agent.nickname;
    header->addWidget(new UnifiedAvatar(container, {.name = agent.nickname, .isAgent = true, .size = 40,
                                                    .avatarUrl = agent.avatar, .toneKey = agent.agentId}));
    auto* title = new ElidedLabel(name);
    followTheme(title, [title] {
        title->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge().copyWith({.weight = 600})));
        title->setColor(ThemeContext::instance().palette().textPrimary);
    });
    header->addWidget(title, 1);
    column->addLayout(header);
    column->addWidget(new GroupListDivider(16, &AppPalette::surface));

    auto* mute = new QHBoxLayout;
    mute->setContentsMargins(16, 12, 16, 12);
    mute->setSpacing(12);
    auto* muteText = new QVBoxLayout;
    muteText->setSpacing(4);
    muteText->addWidget(governanceLabel(texts.agentGovernanceMute(), AppTextStyles::bodyLarge().copyWith({.weight = 500}),
                                        &AppPalette::textPrimary));
    muteText->addWidget(
        governanceLabel(texts.agentGovernanceMuteCaption(), AppTextStyles::bodySmall(), &AppPalette::textSecondary));
    mute->addLayout(muteText, 1);
    // A fixed place in the row for the switch, which setState replaces each time the state
    // changes.
    m_switchBox = new QWidget;
    auto* switchLayout = new QHBoxLayout(m_switchBox);
    switchLayout->setContentsMargins(0, 0, 0, 0);
    mute->addWidget(m_switchBox, 0, Qt::AlignVCenter);
    column->addLayout(mute);
    column->addWidget(new GroupListDivider(16, &AppPalette::surface));

    // The slider has no stops yet and the switch does not exist, so a new card needs a setState
    // call before it is usable; buildList makes it through syncCard.
    m_slider = new AgentActivitySlider(m_callbacks.onActivityChanged, m_callbacks.onCustom);
    column->addWidget(m_slider);
    column->addSpacing(8);
}

void AgentGovernanceCard::setState(const AgentGroupSettings& settings, bool busy) {
    // Repeated calls with the same settings and busy flag leave the widgets alone, so the switch
    // is not rebuilt for nothing.
    if (m_shown && m_shown->first == settings && m_shown->second == busy) return;
    m_shown = std::pair(settings, busy);
    // The switch may be the one whose click led here: it goes once its event is done.
    if (m_switch) {
        // Hidden at once so that the layout gives its room to the new switch while the old one
        // waits for deletion.
        m_switch->hide();
        m_switch->deleteLater();
    }
    // While busy the switch gets an empty handler, so a click cannot start a second patch.
    m_switch = new AppSwitch(settings.muted, busy ? std::function<void(bool)>() : m_callbacks.onMutedChanged);
    m_switchBox->layout()->addWidget(m_switch);
    // List and index both come from the same delay, so they agree. In mention mode the index is 0,
    // but a stored delay of 10 still keeps its stop on the slider.
    m_slider->setState(agentActivityStops(settings.batchDelaySeconds),
                       agentActivityIndex(settings.replyMode, settings.batchDelaySeconds), !busy);
}

// ---- Page ------------------------------------------------------------------------------------

AgentGovernancePage::AgentGovernancePage(ProviderContainer& container, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("agentGovernancePage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

// Empty until buildList has seeded this agent, so callers need a fallback.
std::optional<AgentGroupSettings> AgentGovernancePage::shownSettings(const QString& agentId) const {
    const auto it = m_local.constFind(agentId);
    if (it == m_local.cend()) return std::nullopt;
    return *it;
}

void AgentGovernancePage::render() {
    // The view is created on the first render only; later renders just pass it the new value. The
    // cast below relies on m_view holding exactly this type.
    if (!m_view) {
        ProviderContainer* owner = &container();
        const QString chatId = m_chatId;
        auto* view = new AsyncValueView<QList<OwnerAgentSettings>>({
            .data = [this](const QList<OwnerAgentSettings>& agents) { return buildList(agents); },
            .isEmpty = [](const QList<OwnerAgentSettings>& agents) { return agents.isEmpty(); },
            .empty =
                [] {
                    QLabel* none = governanceLabel(activeAppLocalizations().agentGovernanceNoAgents(),
                                                   AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
                    none->setObjectName(QStringLiteral("agent-governance-empty"));
                    none->setAlignment(Qt::AlignCenter);
                    none->setContentsMargins(20, 20, 20, 20);
                    return static_cast<QWidget*>(none);
                },
            .onRetry = [owner, chatId] { owner->invalidate(agentGroupSettingsProvider(chatId)); },
        });
        m_view = view;
        m_column->addWidget(view, 1);
    }
    static_cast<AsyncValueView<QList<OwnerAgentSettings>>*>(m_view)->setValue(
        watch(agentGroupSettingsProvider(m_chatId)));
}

void AgentGovernancePage::showEvent(QShowEvent* event) {
    // A widget can be shown many times, for instance after being hidden, so the flag keeps the
    // chrome from being added twice.
    ConsumerWidget::showEvent(event);
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    placeGroupPageChrome(container(), this, m_column, activeAppLocalizations().agentGovernanceTitle());
}

QWidget* AgentGovernancePage::buildList(const QList<OwnerAgentSettings>& agents) {
    // The page owns what it shows once seeded: a later list never overwrites a change made here.
    for (const OwnerAgentSettings& agent : agents) {
        if (!m_local.contains(agent.agentId)) m_local.insert(agent.agentId, agent.settings);
    }
    const auto [scroll, list, column] = makeScrolledRows({0, 12, 0, 40}, 12);
    // Forgets the cards of the previous list, so an agent that is no longer listed has no card to
    // sync.
    m_cards.clear();
    for (const OwnerAgentSettings& agent : agents) {
        auto* card = new AgentGovernanceCard(
            container(), agent,
            {.onMutedChanged = [this, agent](bool muted) { patchMuted(agent, muted); },
             .onActivityChanged = [this, agent](const AgentActivityStop& stop) { patchActivity(agent, stop); },
             .onCustom = [this, agent] { openCustomActivity(agent); }});
        m_cards.insert(agent.agentId, card);
        column->addWidget(card);
        // Must follow the insert, as syncCard finds the card through m_cards. It also restores the
        // busy state when the list is rebuilt during a patch.
        syncCard(agent.agentId);
    }
    QLabel* note = governanceLabel(activeAppLocalizations().agentGovernanceEchoNote(), AppTextStyles::bodySmall(),
                                   &AppPalette::textSecondary);
    // 16 above the note, of which the column's spacing gives 12.
    note->setContentsMargins(16, 4, 16, 0);
    column->addWidget(note);
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

void AgentGovernancePage::syncCard(const QString& agentId) {
    // A patch can finish for an agent without a card; the lookup then gives null and only m_local
    // keeps the result.
    if (AgentGovernanceCard* card = m_cards.value(agentId)) card->setState(m_local.value(agentId), busy(agentId));
}

void AgentGovernancePage::patchActivity(const OwnerAgentSettings& agent, const AgentActivityStop& stop) {
    if (busy(agent.agentId)) return;
    const AgentGroupSettings previous = m_local.value(agent.agentId, agent.settings);
    // Picking the stop already in force sends no request.
    if (stop == currentAgentActivityStop(previous)) return;
    // "@ only" has no pause, so the shown settings keep the previous delay and the request carries
    // none. Going from 10 seconds to "@ only" thus leaves the 10 second stop on the slider to
    // return to.
    const AgentGroupSettings shown = previous.copyWith(
        {.replyMode = stop.replyMode, .batchDelaySeconds = stop.seconds.value_or(previous.batchDelaySeconds)});
    startPatch(agent.agentId, previous, shown, {.replyMode = stop.replyMode, .batchDelaySeconds = stop.seconds});
}

void AgentGovernancePage::patchMuted(const OwnerAgentSettings& agent, bool muted) {
    if (busy(agent.agentId)) return;
    // Taken before the change, as the state to go back to if the request fails.
    const AgentGroupSettings previous = m_local.value(agent.agentId, agent.settings);
    startPatch(agent.agentId, previous, previous.copyWith({.muted = muted}), {.muted = muted});
}

void AgentGovernancePage::startPatch(const QString& agentId, const AgentGroupSettings& previous,
                                     const AgentGroupSettings& shown, AgentGroupSettings::Changes changes) {
    // Settings and busy mark are written before the request starts. syncCard needs both to draw
    // the new state with locked controls, and if the request ended at once, a mark added
    // afterwards would never be removed.
    m_local.insert(agentId, shown);
    m_busy.insert(agentId);
    syncCard(agentId);
    fireAndForget(runAgentSettingsPatch(QPointer<AgentGovernancePage>(this), agentId, std::move(changes), previous),
                  QStringLiteral("agent_governance.patch"));
}

void AgentGovernancePage::finishPatch(const QString& agentId, std::optional<AgentGroupSettings> stored,
                                      const AgentGroupSettings& previous) {
    m_busy.remove(agentId);
    // The stored settings replace the ones shown in advance, so values adjusted on saving appear.
    // On failure the card goes back: a mute that could not be saved returns to unmuted.
    m_local.insert(agentId, stored.value_or(previous));
    // Runs after the busy mark is gone, so the controls unlock with the final values.
    syncCard(agentId);
    if (!stored)
        showPageSnack(container(), groupPageContext(this), activeAppLocalizations().agentGovernancePatchFailed(),
                      AppSnackType::error);
}

void AgentGovernancePage::openCustomActivity(const OwnerAgentSettings& agent) {
    // Does not open the dialog during a patch, when its answer could be refused and its prefilled
    // value might still be rolled back.
    if (busy(agent.agentId)) return;
    fireAndForget(runCustomActivity(&container(), QPointer<AgentGovernancePage>(this), agent),
                  QStringLiteral("agent_governance.custom"));
}

}  // namespace ostrel
