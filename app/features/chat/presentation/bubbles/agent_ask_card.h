#pragma once

// The card under an agent's ask message: the question, a live countdown to the ask's expiry and
// the answer buttons; once the ask is answered or expired, a dimmed card with a one-line result.
#include "app/features/chat/logic/ask_countdown.h"
#include "app/core/models/ask_marker.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace ostrel {

class AgentCardActions;
class AppLocalizations;
class CountdownPie;
class ProviderContainer;

/// The label "You answered · …" names for `outcome`: the three permission words, option n of
/// "choice:n", else the outcome text itself.
QString askOutcomeLabel(const AppLocalizations& l10n, const AskCardContent& card, const QString& outcome);

class AgentAskCard : public QWidget {
    Q_OBJECT
public:
    enum class Phase { live, sending, answered, expired, stopped };

    /// `messageTimeMs` is the ask message's time; `resolution` this ask's outcome in the chat's
    /// answers (agentAskResolutionProvider). `onAnswer` sends the answer text; a failure is
    /// logged and shown as an error snack, and the card takes answers again.
    AgentAskCard(ProviderContainer& container, AskCardContent card, qint64 messageTimeMs,
                 std::optional<QString> resolution, std::function<QCoro::Task<void>(QString answer)> onAnswer,
                 bool desktop = true, QWidget* parent = nullptr);
    ~AgentAskCard() override;

    /// A newer outcome from the chat's answers; the card turns answered (or stays expired for
    /// "timeout").
    void setResolution(std::optional<QString> resolution);

    Phase phase() const;
    qint64 remainingMs() const;
    /// Remaining ÷ lifetime, clamped to 0..1; 0 without a lifetime.
    qreal progress() const;
    /// The visible countdown ("90s", "10m", "2h").
    QString countdownText() const;
    /// The ticker's period; none when no ticker runs.
    std::optional<std::chrono::milliseconds> tickInterval() const;
    /// The result line shown once the card is not live; empty while live.
    QString resultText() const;
    AgentCardActions* actions() const { return m_actions; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Answer {
        QString label;
        QString outcome;
        bool primary = false;
        bool danger = false;
    };

    bool isLive() const;
    /// The reading of the remaining time, clamped to the ask's lifetime.
    AskCountdownReading countdownReading() const;
    QList<Answer> answers(const AppLocalizations& l10n) const;
    void rebuild();
    void refreshCountdown();
    void startTicker();
    void tick();
    void answer(const QString& label, const QString& outcome);
    void finishAnswer(std::exception_ptr failure);

    ProviderContainer& m_container;
    AskCardContent m_card;
    qint64 m_sentAtMs;
    std::optional<QString> m_resolution;
    std::function<QCoro::Task<void>(QString)> m_onAnswer;
    bool m_desktop;
    std::shared_ptr<Scheduler> m_scheduler;
    ScopedTimer m_ticker;
    std::optional<std::chrono::milliseconds> m_tickInterval;
    bool m_busy = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QWidget* m_content = nullptr;
    CountdownPie* m_pie = nullptr;
    QLabel* m_countdown = nullptr;
    QLabel* m_result = nullptr;
    AgentCardActions* m_actions = nullptr;
};

}  // namespace ostrel
