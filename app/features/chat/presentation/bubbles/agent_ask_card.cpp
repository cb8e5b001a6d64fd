/*
 * Shows an agent's question as a card that counts down until it is answered, stopped or expired.
 * Whether the card is live follows from its resolution and the time left, and rebuild() recreates
 * the whole content from that state when the theme, language, resolution or liveness changes.
 * Between rebuilds the ticker only refreshes the countdown. A click runs answer(), which sends the
 * reply through the callback and ends in finishAnswer() if the card still exists. A successful
 * send does not settle the card; that takes a call to setResolution().
 */
#include "app/features/chat/presentation/bubbles/agent_ask_card.h"

#include "app/core/models/ask_marker.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/framework/logging/logger.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/features/chat/presentation/bubbles/agent_card_actions.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

const Logger askCardLog(QStringLiteral("chat.ask_card"));

constexpr int kAskCardPadding = 16;
constexpr qreal kAskCardRadius = 12;
constexpr qreal kAskCardDimmed = 0.62;
constexpr int kAskPieSide = 12;
const QString kAskTimeout = QStringLiteral("timeout");
/// The owner stopped the turn while the card waited: nothing was answered and nothing ran.
const QString kAskStopped = QStringLiteral("stopped");
// Followed by the option's number, counted from 1.
const QString kAskChoicePrefix = QStringLiteral("choice:");

QString askCountdownLabel(const AppLocalizations& l10n, AskCountdownUnit unit, qint64 value) {
    switch (unit) {
    case AskCountdownUnit::seconds: return l10n.agentAskCardCountdown(value);
    case AskCountdownUnit::minutes: return l10n.agentAskCardCountdownMinutes(value);
    case AskCountdownUnit::hours: return l10n.agentAskCardCountdownHours(value);
    }
    return {};
}

// A reading in seconds changes every second; minutes and hours change slowly enough for a tick
// every 20 seconds.
std::chrono::milliseconds askTickFor(AskCountdownUnit unit) { return unit == AskCountdownUnit::seconds ? 1s : 20s; }

/// Sends one answer; the card may be gone when the send ends.
QCoro::Task<void> runAskAnswer(std::function<QCoro::Task<void>(QString)> onAnswer, QString text,
                               std::function<void(std::exception_ptr)> done) {
    // The failure is kept and handed over instead of thrown, so `done` runs after a failed send as
    // well.
    std::exception_ptr failure;
    try {
        // `onAnswer` is a by-value parameter and so lives in the coroutine's frame, which keeps
        // the callable valid even if the card is destroyed during the send.
        auto sending = onAnswer(std::move(text));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    done(failure);
}

}  // namespace

// Words for a recorded outcome. With two options, both "choice:2" and a plain "2" give the second
// option's text, while "choice:3" matches no option and comes back unchanged.
QString askOutcomeLabel(const AppLocalizations& l10n, const AskCardContent& card, const QString& outcome) {
    if (outcome == QLatin1String("allow")) return l10n.agentPermissionStateAllow();
    if (outcome == QLatin1String("allow_always")) return l10n.agentAskCardAllowAlways();
    if (outcome == QLatin1String("deny")) return l10n.agentAskCardDeny();
    QString rest = outcome;
    if (rest.startsWith(kAskChoicePrefix)) rest.remove(0, kAskChoicePrefix.size());
    bool ok = false;
    const int number = rest.toInt(&ok);
    if (ok && number >= 1 && number <= card.options.size()) return card.options[number - 1];
    return outcome;
}

AgentAskCard::AgentAskCard(ProviderContainer& container, AskCardContent card, qint64 messageTimeMs,
                           std::optional<QString> resolution, std::function<QCoro::Task<void>(QString)> onAnswer,
                           bool desktop, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_card(std::move(card)),
      m_sentAtMs(messageTimeMs),
      m_resolution(std::move(resolution)),
      m_onAnswer(std::move(onAnswer)),
      m_desktop(desktop),
      m_scheduler(*container.read(schedulerProvider)) {
    setObjectName(QStringLiteral("ask-card-") + m_card.marker.id);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kAskCardPadding, kAskCardPadding, kAskCardPadding, kAskCardPadding);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { rebuild(); });
    rebuild();
    // A card created already settled or past its deadline has nothing to count.
    if (isLive()) startTicker();
}

// An answer still being sent holds a copy of this flag and reads it before touching the card.
AgentAskCard::~AgentAskCard() { *m_alive = false; }

void AgentAskCard::setResolution(std::optional<QString> resolution) {
    if (resolution == m_resolution) return;
    m_resolution = std::move(resolution);
    // A settled card must stop ticking, otherwise tick() would go on refreshing and rebuilding it
    // until the deadline.
    if (!isLive()) {
        m_ticker.cancel();
        m_tickInterval.reset();
    }
    rebuild();
}

// A resolution ends the live state at once, however much time is left, and a card with exactly 0
// ms left has expired.
bool AgentAskCard::isLive() const { return !m_resolution && remainingMs() > 0; }

// Liveness is tested first, so a card without a resolution that gets past it has run out of time
// and falls through to expired, just like one resolved as a timeout.
AgentAskCard::Phase AgentAskCard::phase() const {
    if (isLive()) return m_busy ? Phase::sending : Phase::live;
    if (m_resolution == kAskStopped) return Phase::stopped;
    return m_resolution && *m_resolution != kAskTimeout ? Phase::answered : Phase::expired;
}

// Goes negative after the deadline, so callers that display it clamp it. Sent at 10000 with a ttl
// of 60000, at time 25000 it gives 45000.
qint64 AgentAskCard::remainingMs() const {
    const qint64 ttlMs = std::chrono::milliseconds(m_card.marker.ttl).count();
    return m_sentAtMs + ttlMs - m_scheduler->nowMs();
}

// The share of the time still left: 45000 of 60000 ms gives 0.75. The early return avoids dividing
// by zero, and the clamp covers a passed deadline as well as a message time ahead of the local
// clock.
qreal AgentAskCard::progress() const {
    const qint64 ttlMs = std::chrono::milliseconds(m_card.marker.ttl).count();
    if (ttlMs <= 0) return 0;
    return std::clamp(qreal(remainingMs()) / qreal(ttlMs), 0.0, 1.0);
}

AskCountdownReading AgentAskCard::countdownReading() const {
    // Raised to at least 0 because std::clamp below needs its upper bound not to be under its
    // lower one.
    const qint64 ttlMs = std::max<qint64>(std::chrono::milliseconds(m_card.marker.ttl).count(), 0);
    // The upper bound matters when the local clock is behind the message time: the reading then
    // never exceeds the full ttl, from which rebuild() also derives the label's width.
    return askCountdownReading(std::chrono::milliseconds(std::clamp<qint64>(remainingMs(), 0, ttlMs)));
}

QString AgentAskCard::countdownText() const {
    const AskCountdownReading reading = countdownReading();
    return askCountdownLabel(appL10n(), reading.unit, reading.value);
}

std::optional<std::chrono::milliseconds> AgentAskCard::tickInterval() const {
    return m_ticker.isActive() ? m_tickInterval : std::nullopt;
}

QString AgentAskCard::resultText() const { return m_result ? m_result->text() : QString(); }

// The answers offered, in button order. A permission ask has three fixed ones; otherwise there is
// one per option, the first being primary. Outcomes count from 1 while dangerOptions holds indexes
// from 0, so the option at index 1 is sent as "choice:2" and is dangerous when the set contains 1.
QList<AgentAskCard::Answer> AgentAskCard::answers(const AppLocalizations& l10n) const {
    if (m_card.marker.kind == AskKind::permission)
        return {{l10n.agentPermissionStateAllow(), QStringLiteral("allow"), true, false},
                {l10n.agentAskCardAllowAlways(), QStringLiteral("allow_always"), false, false},
                {l10n.agentAskCardDeny(), QStringLiteral("deny"), false, false}};
    QList<Answer> answers;
    for (int i = 0; i < m_card.options.size(); ++i)
        answers.push_back({m_card.options[i], kAskChoicePrefix + QString::number(i + 1), i == 0,
                           m_card.marker.dangerOptions.contains(i)});
    return answers;
}

void AgentAskCard::rebuild() {
    const AppLocalizations& l10n = appL10n();
    const AppPalette palette = ThemeContext::instance().palette();
    // Read once so that the header, the buttons and the dimming agree even if the deadline passes
    // during the rebuild.
    const bool live = isLive();
    if (m_content) {
        // A rebuild may come from inside a button's own click (a resolution set by the answer).
        m_content->hide();
        m_content->deleteLater();
    }
    // These point into the content just given up. Those not created again below have to stay null,
    // since refreshCountdown(), resultText(), answer() and finishAnswer() test them before use.
    m_pie = nullptr;
    m_countdown = nullptr;
    m_result = nullptr;
    m_actions = nullptr;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(0);
    QLabel* title = agentCardLabel(m_card.title, AppTextStyles::bodyLarge().copyWith({.weight = 600}), palette.textPrimary,
                                 m_content);
    // A new policy drops the height-for-width that word wrap set, and a long title would be cut off.
    QSizePolicy titlePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titlePolicy.setHeightForWidth(true);
    title->setSizePolicy(titlePolicy);
    header->addWidget(title, 1);
    if (live) {
        header->addSpacing(8);
        m_pie = new CountdownPie(kAskPieSide, m_content);
        header->addWidget(m_pie, 0, Qt::AlignVCenter);
        header->addSpacing(4);
        // Created empty; refreshCountdown() at the end of the rebuild fills it in.
        m_countdown = agentCardLabel(QString(), AppTextStyles::bodySmall(), palette.textSecondary, m_content, false);
        m_countdown->setObjectName(QStringLiteral("ask-card-countdown"));
        m_countdown->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        // The width of the widest reading of this unit, every digit an 8, so the text never jitters.
        const AskCountdownUnit unit = countdownReading().unit;
        QString widest = QString::number(askCountdownWidestValue(m_card.marker.ttl, unit));
        widest.fill(u'8');
        // Rounded up, as a width cut down to whole pixels could clip the text.
        m_countdown->setMinimumWidth(
            int(std::ceil(QFontMetricsF(m_countdown->font()).horizontalAdvance(askCountdownLabel(l10n, unit, widest.toLongLong())))));
        header->addWidget(m_countdown, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    column->addSpacing(12);

    if (m_card.marker.kind == AskKind::permission) {
        QLabel* command = agentCardLabel(m_card.lines.join(u'\n'), AppTextStyles::bodySmall(), palette.textPrimary, m_content);
        QFont mono = command->font();
        // Only the family is replaced, so the size and weight of the label's style remain.
        mono.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        command->setFont(mono);
        // The style sheet below selects the label by this name, so the two have to change
        // together.
        command->setObjectName(QStringLiteral("ask-card-command"));
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        command->setStyleSheet(QStringLiteral("QLabel#ask-card-command { background: %1; border-radius: 10px; padding: 8px 12px; }")
                                   .arg(palette.surfaceMuted.name(QColor::HexArgb)));
        column->addWidget(command);
    } else {
        for (int i = 0; i < m_card.options.size(); ++i) {
            QLabel* option = agentCardLabel(QString::number(i + 1) + QStringLiteral(". ") + m_card.options[i],
                                          AppTextStyles::bodyMedium(), palette.textSecondary, m_content);
            column->addWidget(option);
            column->addSpacing(2);
        }
    }
    if (m_card.detail) {
        column->addSpacing(2);
        QLabel* note = agentCardLabel(*m_card.detail, AppTextStyles::bodySmall(), palette.textTertiary, m_content);
        column->addWidget(note);
    }
    column->addSpacing(16);

    if (live) {
        QList<AgentCardAnswer> buttons;
        for (const Answer& answer : answers(l10n)) {
            // The click comes long after this loop, when the list `answer` refers into is gone, so
            // the handler captures copies.
            const QString label = answer.label;
            const QString outcome = answer.outcome;
            buttons.push_back({label, [this, label, outcome] { this->answer(label, outcome); }, answer.primary, answer.danger});
        }
        m_actions = new AgentCardActions(std::move(buttons), m_desktop, m_content);
        // A theme or language change can rebuild the card during a send, and the new buttons must
        // not accept a second answer.
        m_actions->setAnswersEnabled(!m_busy);
        column->addWidget(m_actions);
    } else {
        auto* row = new QHBoxLayout();
        row->setSpacing(0);
        QString text;
        if (m_resolution == kAskStopped) {
            text = l10n.agentAskCardStopped();
        } else if (!m_resolution || *m_resolution == kAskTimeout) {
            text = m_card.marker.kind == AskKind::permission ? l10n.agentAskCardExpiredPermission() : l10n.agentAskCardExpired();
        } else {
            auto* check = new QLabel(m_content);
            check->setPixmap(AppIcons::pixmap(icons::kCheckAlt, 16, palette.textTertiary, devicePixelRatioF()));
            check->setFixedSize(16, 16);
            row->addWidget(check, 0, Qt::AlignVCenter);
            row->addSpacing(4);
            text = l10n.agentAskCardAnswered(askOutcomeLabel(l10n, m_card, *m_resolution));
        }
        m_result = agentCardLabel(text, AppTextStyles::bodySmall(), palette.textTertiary, m_content);
        m_result->setObjectName(QStringLiteral("ask-card-result"));
        row->addWidget(m_result, 1);
        column->addLayout(row);
    }

    if (!live) {
        // Set on the content and not on the card, so the background and border drawn by
        // paintEvent() keep their full strength.
        auto* dim = new QGraphicsOpacityEffect(m_content);
        dim->setOpacity(kAskCardDimmed);
        m_content->setGraphicsEffect(dim);
    }
    refreshCountdown();
    update();
}

// Both widgets exist only while the card was last built live, hence the null checks.
void AgentAskCard::refreshCountdown() {
    if (m_countdown) m_countdown->setText(countdownText());
    if (m_pie) m_pie->setPainter({progress(), ThemeContext::instance().palette().accent});
}

void AgentAskCard::startTicker() {
    const AskCountdownUnit unit = countdownReading().unit;
    // Remembered so that tick() can notice when the unit on display calls for another rate.
    m_tickInterval = askTickFor(unit);
    m_ticker = m_scheduler->periodic(*m_tickInterval, this, [this] { tick(); });
}

void AgentAskCard::tick() {
    // Nothing else announces the deadline: the first tick to find no time left stops the ticker
    // and rebuilds the card as expired.
    if (remainingMs() <= 0) {
        m_ticker.cancel();
        m_tickInterval.reset();
        rebuild();
        return;
    }
    refreshCountdown();
    const AskCountdownUnit unit = countdownReading().unit;
    // On reaching the seconds range the 20 second ticks would skip readings, so the ticker starts
    // again at one second.
    if (askTickFor(unit) != m_tickInterval) {
        // The reserved width follows the unit too.
        rebuild();
        startTicker();
    }
}

void AgentAskCard::answer(const QString& label, const QString& outcome) {
    // The deadline can pass between two ticks while the buttons are still showing, so liveness is
    // checked again at the click.
    if (m_busy || !isLive() || !m_onAnswer) return;
    // Set before the send starts, so that another click during it returns above.
    m_busy = true;
    if (m_actions) m_actions->setAnswersEnabled(false);
    // The completion holds its own share of the flag, which therefore outlives the card and can be
    // read before `this` is used.
    const std::shared_ptr<bool> alive = m_alive;
    // The label is what the owner sees; the reply marker tells the agent, and the chat's answered
    // asks, which outcome it was, whatever the language of the label.
    fireAndForget(runAskAnswer(m_onAnswer, renderAskReply(m_card.marker.id, outcome, label),
                               [this, alive](std::exception_ptr failure) {
                                   if (*alive) finishAnswer(failure);
                                   else if (failure) askCardLog.w(QStringLiteral("ask answer failed"), failure);
                               }),
                  QStringLiteral("ask-card-answer"));
}

// Ends a send whose card still exists. The buttons are enabled again after success too, because
// the card stays live until a resolution arrives or time runs out; after a failure this lets the
// owner try again.
void AgentAskCard::finishAnswer(std::exception_ptr failure) {
    m_busy = false;
    // Null when the card was rebuilt as settled while the send was running.
    if (m_actions) m_actions->setAnswersEnabled(true);
    if (!failure) return;
    askCardLog.w(QStringLiteral("ask answer failed ask=") + m_card.marker.id, failure);
    if (const auto snacks = *m_container.read(appSnackServiceProvider))
        snacks->showAppSnack(this, humanError(failure, appL10n()), AppSnackType::error);
}

void AgentAskCard::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.surface);
    // A 1 pixel pen is centred on its path, so the half pixel inset puts the border on whole
    // pixels and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kAskCardRadius, kAskCardRadius);
}

void AgentAskCard::changeEvent(QEvent* event) {
    // The texts are fixed when the content is built, so a new language needs new content.
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

}  // namespace ostrel
