/*
 * Asks the user to allow or deny one agent request and counts down to its expiry. render rebuilds
 * the whole content from the request and the agent's name, while the one-second tick refreshes
 * just the countdown in between. Expiry and a successful decision both end in resolving the
 * request through the notifier. m_deciding marks a decision in flight and survives rebuilds; a
 * failure clears it and gives the buttons back. The shared m_alive flag lets a decision outlast
 * the card without touching it.
 */
#include "app/features/chat/presentation/bubbles/permission_request_card.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/text/permission_receipt.h"
#include "app/core/theme/theme_context.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_name_provider.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

const Logger permissionCardLog(QStringLiteral("chat.permission_card"));

// The space outside the painted box. The layout adds the padding to it and paintEvent takes it off
// again, so both must use the same value: the content starts 12 + 16 = 28 from the left edge.
const QMargins kPermissionCardMargin(12, 4, 12, 8);
constexpr int kPermissionCardPadding = 16;
constexpr qreal kPermissionCardRadius = 12;
constexpr qreal kPermissionCardBorder = 0.5;
constexpr int kPermissionPieSide = 12;

// Sends the decision and calls `done` once with the outcome, null meaning success. The parameters
// are taken by value because the coroutine can still be suspended after the caller's arguments, or
// the card itself, are gone.
QCoro::Task<void> runPermissionDecision(std::shared_ptr<AgentRepository> agents, QString agentId, QString requestId,
                                        QString outcome, std::function<void(std::exception_ptr)> done) {
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing repository takes the ordinary failure path and
        // the buttons come back.
        if (!agents) throw AppException(QStringLiteral("no agent repository"));
        auto deciding = agents->decidePermissionRequest(agentId, requestId, outcome);
        co_await std::move(deciding);
    } catch (...) {
        failure = std::current_exception();
    }
    done(failure);
}

}  // namespace

// The start time is read through m_scheduler in the initialiser list, so m_scheduler must stay
// declared before m_startedAtMs. The full pie therefore stands for the time left when the card was
// created, not for the request's whole lifetime.
PermissionRequestCard::PermissionRequestCard(ProviderContainer& container, PermissionRequest request, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_request(std::move(request)),
      m_scheduler(*container.read(schedulerProvider)),
      m_startedAtMs(m_scheduler->nowMs()) {
    setObjectName(QStringLiteral("perm-card-") + m_request.requestId);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kPermissionCardMargin + QMargins(kPermissionCardPadding, kPermissionCardPadding,
                                                               kPermissionCardPadding, kPermissionCardPadding));
    // Colours are handed to the labels when they are built, so a theme change needs a rebuild, not
    // just a repaint.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { renderNow(); });
    m_ticker = m_scheduler->periodic(1s, this, [this] { tick(); });
    renderNow();
}

// A pending decision holds its own reference to the flag, so it can still read it after the card
// is destroyed.
PermissionRequestCard::~PermissionRequestCard() { *m_alive = false; }

qint64 PermissionRequestCard::remainingMs() const { return m_request.expiresAt - m_scheduler->nowMs(); }

// The share of time left: a card created 60,000 ms before expiry with 15,000 ms to go gives 0.25.
// One created at or after expiry has no span to divide by and gives 0.
qreal PermissionRequestCard::progress() const {
    const qint64 total = m_request.expiresAt - m_startedAtMs;
    if (total <= 0) return 0;
    return std::clamp(qreal(remainingMs()) / qreal(total), 0.0, 1.0);
}

QString PermissionRequestCard::countdownText() const {
    const qint64 remaining = std::max<qint64>(remainingMs(), 0);
    // Rounds up, so the text reaches 0 only when the time is over: 1001 ms shows 2, 1000 ms and 1
    // ms both show 1.
    return appL10n().agentPermissionCardCountdown((remaining + 999) / 1000);
}

QString PermissionRequestCard::titleText() const {
    const AppLocalizations& l10n = appL10n();
    return m_agentName.isEmpty() ? l10n.agentPermissionCardRequestGeneric() : l10n.agentPermissionCardRequest(m_agentName);
}

void PermissionRequestCard::render() {
    // Until the name arrives, and when the look-up fails, the card asks as "an agent".
    const AsyncValue<QString> name = watch(agentNameProvider(m_request.agentId));
    m_agentName = name.hasValue() ? name.value() : QString();

    const AppLocalizations& l10n = appL10n();
    const AppPalette palette = ThemeContext::instance().palette();
    // deleteLater destroys the old content only once control is back in the event loop, so a
    // rebuild started from inside one of its widgets does not delete that widget under its own
    // feet. Hiding it first takes it out of view and out of the layout until then.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(0);
    m_title = agentCardLabel(titleText(), AppTextStyles::bodyMedium().copyWith({.weight = 600}), palette.textPrimary,
                                  m_content);
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    header->addSpacing(8);
    m_pie = new CountdownPie(kPermissionPieSide, m_content);
    header->addWidget(m_pie, 0, Qt::AlignVCenter);
    header->addSpacing(4);
    // Created empty; refreshCountdown at the end of render fills in both this text and the pie.
    m_countdown = agentCardLabel(QString(), AppTextStyles::bodySmall(), palette.textSecondary, m_content, false);
    header->addWidget(m_countdown, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addSpacing(12);
    column->addWidget(agentCardLabel(operationLabel(l10n, m_request.operation),
                                          AppTextStyles::bodyLarge().copyWith({.weight = 600}), palette.textPrimary, m_content));
    if (!m_request.label.isEmpty()) {
        column->addSpacing(2);
        column->addWidget(agentCardLabel(m_request.label, AppTextStyles::bodyMedium(), palette.textSecondary, m_content));
    }
    // A missing hint and an empty one are treated alike: no line and no extra spacing.
    if (m_request.hint && !m_request.hint->isEmpty()) {
        column->addSpacing(2);
        column->addWidget(agentCardLabel(*m_request.hint, AppTextStyles::bodySmall(), palette.textTertiary, m_content));
    }
    column->addSpacing(16);
    m_actions = new AgentCardActions({{l10n.agentPermissionStateAllow(), [this] { decide(QStringLiteral("allow_once")); }, true, false},
                                      {l10n.agentAskCardAllowAlways(), [this] { decide(QStringLiteral("allow_always")); }, false, false},
                                      {l10n.machineChannelAssetDeny(), [this] { decide(QStringLiteral("deny_once")); }, false, false}},
                                     true, m_content);
    // A theme or name change can rebuild the row while a decision is in flight. Without this line
    // the new buttons would accept a second answer.
    m_actions->setAnswersEnabled(!m_deciding);
    column->addWidget(m_actions);
    refreshCountdown();
    update();
}

void PermissionRequestCard::refreshCountdown() {
    if (m_countdown) m_countdown->setText(countdownText());
    if (m_pie) m_pie->setPainter({progress(), ThemeContext::instance().palette().accent});
}

void PermissionRequestCard::tick() {
    // Exactly 0 ms left already counts as expired.
    if (remainingMs() > 0) {
        refreshCountdown();
        return;
    }
    // The service decides what an expired request means and reports it as a result message.
    m_ticker.cancel();
    if (PermissionRequestNotifier* requests = (*container().read(permissionRequestSinkProvider))())
        requests->resolve(m_request.requestId);
}

void PermissionRequestCard::decide(const QString& outcome) {
    if (m_deciding) return;
    // Set before the task starts, because a QCoro task runs at once up to its first suspension. A
    // failure without any wait, such as a missing repository, reaches finishDecision during the
    // call below; setting the flag afterwards would leave the card locked.
    m_deciding = true;
    if (m_actions) m_actions->setAnswersEnabled(false);
    // Local copies for the callback, which may run when the members no longer exist. The id is
    // needed for the log line in that case.
    const std::shared_ptr<bool> alive = m_alive;
    const QString requestId = m_request.requestId;
    fireAndForget(runPermissionDecision(*container().read(agentRepositoryProvider), m_request.agentId, requestId, outcome,
                                        [this, alive, requestId](std::exception_ptr failure) {
                                            // With the card gone a success needs no further step
                                            // here, and a failure is only logged, since there is
                                            // no widget left to show a message on.
                                            if (*alive) {
                                                finishDecision(failure);
                                            } else if (failure) {
                                                permissionCardLog.w(QStringLiteral("permission decision failed request=") + requestId,
                                                                    failure);
                                            }
                                        }),
                  QStringLiteral("permission-card-decision"));
}

void PermissionRequestCard::finishDecision(std::exception_ptr failure) {
    if (!failure) {
        // Stays deciding: the card goes away with the request.
        if (PermissionRequestNotifier* requests = (*container().read(permissionRequestSinkProvider))())
            requests->resolve(m_request.requestId);
        return;
    }
    permissionCardLog.w(QStringLiteral("permission decision failed request=") + m_request.requestId, failure);
    // Both steps are needed for another try: decide() tests the flag, and the next render would
    // disable the buttons again if it were still set.
    m_deciding = false;
    if (m_actions) m_actions->setAnswersEnabled(true);
    // The service can be null; the log entry above is then the only trace of the failure.
    if (const auto snacks = *container().read(appSnackServiceProvider))
        snacks->showAppSnack(this, humanError(failure, appL10n()), AppSnackType::error);
}

void PermissionRequestCard::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, kPermissionCardBorder));
    painter.setBrush(palette.surface);
    // A pen is centred on its path, so the outline moves in by half the border. With a left margin
    // of 12 it runs at 12.25 and the stroke covers 12 to 12.5, inside the box.
    const QRectF box = QRectF(rect().marginsRemoved(kPermissionCardMargin))
                           .adjusted(kPermissionCardBorder / 2, kPermissionCardBorder / 2, -kPermissionCardBorder / 2,
                                     -kPermissionCardBorder / 2);
    painter.drawRoundedRect(box, kPermissionCardRadius, kPermissionCardRadius);
}

}  // namespace ostrel
