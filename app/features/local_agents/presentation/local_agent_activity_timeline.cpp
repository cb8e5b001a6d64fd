/*
 * Shows the commands that local agents run, as a scrolling log with Stop buttons and as a one-line
 * status for one chat peer. Both views watch agentActivityProvider, keep the runs they want and
 * take the time from the scheduler's clock, with a one-second ticker that is switched on only
 * while the display depends on time. In the log, render() replaces the m_runs snapshot that the
 * list model reads by index, while a tick merely moves the model's m_now and rebinds rows.
 * Stopping a run marks its id in m_stopping, awaits a terminator, then clears the mark and either
 * sweeps the provider or reports the failure. The status line recomputes everything on each tick
 * and opens the log in a modal when clicked.
 */
#include "app/features/local_agents/presentation/local_agent_activity_timeline.h"

#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/local_agent/process_liveness.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/local_agents/logic/agent_activity_display.h"
#include "app/features/local_agents/logic/agent_activity_format.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/state_dot.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

constexpr auto kActivityStopFailedSnack = std::chrono::seconds(4);


// Starts from the label's own palette and replaces one role, so its other colours stay as they
// were.
void styleActivityLabel(QLabel* label, const QColor& colour, const QFont& font) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setFont(font);
}

// Works on a copy of the caller's font, which keeps its size and weight. The style hint lets Qt
// pick some other fixed-pitch font where no family called "monospace" exists.
QFont activityMonospace(QFont font) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

/// One run of the log.
class ActivityTimelineRow final : public QWidget {
public:
    // Builds the widgets without any run in them; the row has nothing to show until bind() fills
    // it.
    explicit ActivityTimelineRow(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("activityTimelineRow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(0);
        m_dot = new StateDot;
        m_pulse = new ActivityPulse(m_dot, false, 0.35, this);
        row->addWidget(m_pulse, 0, Qt::AlignVCenter);
        row->addSpacing(12);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* first = new QHBoxLayout;
        first->setSpacing(8);
        m_name = new ElidedLabel(QString(), this);
        m_name->setObjectName(QStringLiteral("activityRowName"));
        first->addWidget(m_name, 0);
        m_status = new QLabel(this);
        m_status->setObjectName(QStringLiteral("activityRowStatus"));
        // Plain text keeps QLabel from guessing that a status containing markup is rich text.
        m_status->setTextFormat(Qt::PlainText);
        first->addWidget(m_status, 0);
        first->addStretch(1);
        column->addLayout(first);
        m_command = new ElidedLabel(QString(), this);
        m_command->setObjectName(QStringLiteral("activityRowCommand"));
        column->addWidget(m_command);
        row->addLayout(column, 1);
        row->addSpacing(8);
        // The click looks up m_onStop at the moment it happens, so this one connection serves
        // whichever run the row was last bound to.
        m_stop = AppButton::ghost(activeAppLocalizations().localAgentActivityStop(), [this] {
            if (m_onStop) m_onStop();
        }, {.size = AppButtonSize::small, .neutral = true}, this);
        m_stop->setObjectName(QStringLiteral("activityRowStop"));
        m_stop->setToolTip(activeAppLocalizations().localAgentActivityStopTooltip());
        row->addWidget(m_stop, 0, Qt::AlignVCenter);
    }

    // Sets everything that depends on the run, the theme or the time, so nothing remains from an
    // earlier binding. New state shown in the row has to be set here for both of its cases, not
    // just when it applies.
    void bind(const AgentCommandRun& run, const QString& name, const QDateTime& now, bool stopping, bool divider,
              std::function<void()> onStop) {
        const AppLocalizations& texts = activeAppLocalizations();
        const AppPalette palette = ThemeContext::instance().palette();
        const bool running = run.state == AgentCommandState::running;
        m_divider = divider;
        m_dot->setColour(running ? palette.accent : palette.textSecondary);
        m_pulse->setActive(running);
        const QFont small = ThemeContext::instance().font(AppTextStyles::labelSmall());
        m_name->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})));
        m_name->setColor(palette.textPrimary);
        m_name->setText(name);
        // A run in progress shows its age: with runningSince() at 12:00:00 and now at 12:00:05,
        // 5000 ms go to the elapsed label. A run that waits for approval is also in the running
        // state, but gets its plain state label without a time.
        m_status->setText(running && !run.awaitingApproval
                              ? texts.localAgentActivityRunning() + QStringLiteral(" · ") +
                                    activityElapsedLabel(std::chrono::milliseconds(run.runningSince().msecsTo(now)), texts)
                              : activityStateLabel(run, texts));
        styleActivityLabel(m_status, palette.textSecondary, small);
        m_command->setFont(activityMonospace(small));
        m_command->setColor(palette.textSecondary);
        m_command->setText(run.command);
        m_onStop = std::move(onStop);
        // While a stop is under way the button stays visible but disabled, so the row keeps its
        // layout and a second click does nothing.
        m_stop->setVisible(running && run.canStop());
        m_stop->setEnabled(!stopping);
        // The divider is painted by hand, so no child widget would ask for a repaint when
        // m_divider changes.
        update();
    }
    QAbstractButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_divider) return;
        QPainter painter(this);
        // The line starts at the row's left margin and runs to the right edge: in a row 440 wide
        // it covers x 16 to 440.
        painter.fillRect(QRectF(16, 0, width() - 16, 0.5), ThemeContext::instance().palette().divider);
    }

private:
    StateDot* m_dot;
    ActivityPulse* m_pulse;
    ElidedLabel* m_name;
    QLabel* m_status;
    ElidedLabel* m_command;
    AppButton* m_stop;
    std::function<void()> m_onStop;
    bool m_divider = false;
};

}  // namespace

// Takes its arguments by value so that they live in the coroutine's own frame. A log that is
// already gone gives false, which runStop() treats as a failed stop.
static QCoro::Task<bool> stopTurnOfRun(QPointer<AgentActivityLog> log, QString runId) {
    if (!log) co_return false;
    auto stopping = log->stopTurnOf(std::move(runId));
    co_return co_await std::move(stopping);
}

ProcessTerminator backgroundProcessTerminator() {
    // This lambda can itself be a coroutine because it captures nothing: processId is a parameter
    // and is copied into the coroutine frame. A captured value would live in the function object
    // instead and could be gone when the coroutine resumes.
    return [](QString processId) -> QCoro::Task<bool> {
        QFuture<bool> signalling = QtConcurrent::run([processId] { return ProcessControl::terminate(processId); });
        const bool delivered = co_await std::move(signalling);
        co_return delivered;
    };
}

ActivityTicker::ActivityTicker(std::shared_ptr<Scheduler> scheduler, QObject* context, std::function<void()> onTick)
    : m_scheduler(std::move(scheduler)), m_context(context), m_onTick(std::move(onTick)) {}

// Does nothing when the timer is already in the wanted state. Callers may therefore call it on
// every render: a running timer keeps its rhythm instead of starting its second again, also when
// the call comes from within its own tick.
void ActivityTicker::setOn(bool on) {
    if (on == m_timer.isActive()) return;
    if (!on) {
        m_timer.cancel();
        return;
    }
    m_timer = m_scheduler->periodic(std::chrono::seconds(1), m_context, m_onTick);
}

// ---- activity log -------------------------------------------------------------------------------

class LocalAgentActivityTimeline::Model final : public VirtualListModel {
public:
    explicit Model(LocalAgentActivityTimeline& owner) : m_owner(owner) {}
    int count() const override { return int(m_owner.m_runs.size()); }
    // A run's index shifts when a newer run joins above it, while its id stays the same.
    QString key(int index) const override { return m_owner.m_runs.at(index).id; }
    QWidget* createRow(int, QWidget* parent) override { return new ActivityTimelineRow(parent); }
    void bindRow(QWidget* row, int index) override {
        const AgentCommandRun& run = m_owner.m_runs.at(index);
        QPointer<LocalAgentActivityTimeline> owner(&m_owner);
        // The Stop callback outlives this call, and `run` refers into m_runs, which the next
        // render() replaces. It therefore holds its own copy of the run and a guarded pointer to
        // the timeline. The first row gets no divider, as nothing stands above it.
        const AgentCommandRun copy = run;
        static_cast<ActivityTimelineRow*>(row)->bind(run, m_owner.agentNameOf(run.agentId), m_now, m_owner.isStopping(run.id),
                                             index > 0, [owner, copy] {
                                                 if (owner) owner->stop(copy);
                                             });
    }
    // The one instant that rows are measured against. render() and refresh() set it before they
    // tell the list to rebind; otherwise the rows would show ages from the previous pass.
    QDateTime m_now;

private:
    LocalAgentActivityTimeline& m_owner;
};

LocalAgentActivityTimeline::LocalAgentActivityTimeline(ProviderContainer& container, std::optional<QString> agentId,
                                                       ProcessTerminator terminate, QWidget* parent)
    : ConsumerWidget(container, parent), m_agentId(std::move(agentId)),
      m_terminate(terminate ? std::move(terminate) : backgroundProcessTerminator()),
      m_model(std::make_unique<Model>(*this)),
      m_ticker(*container.read(schedulerProvider), this, [this] { refresh(); }) {
    // An empty `terminate` has been replaced by now, so stop() can use m_terminate without
    // checking it.
    setObjectName(QStringLiteral("localAgentActivityTimeline"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_empty = new QLabel(activeAppLocalizations().localAgentsActivityEmpty(), this);
    m_empty->setObjectName(QStringLiteral("activityTimelineEmpty"));
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(16, 16, 16, 16);
    styleActivityLabel(m_empty, ThemeContext::instance().palette().textSecondary,
               ThemeContext::instance().font(AppTextStyles::bodySmall()));
    column->addWidget(m_empty, 0, Qt::AlignTop);
    m_list = new VirtualList(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(m_model.get());
    column->addWidget(m_list, 1);
    // Comes last because render() writes to m_model, m_empty and m_list, which must all exist.
    renderNow();
}

LocalAgentActivityTimeline::~LocalAgentActivityTimeline() {
    // The model is a member and dies before the base class deletes the child widgets, the list
    // among them. Detaching it first keeps the list from holding a pointer to a destroyed model.
    m_list->setModel(nullptr);
}

QSize LocalAgentActivityTimeline::sizeHint() const { return {440, 480}; }

// Uses the scheduler's clock, the same source the status line measures with, rather than asking
// the system directly.
QDateTime LocalAgentActivityTimeline::now() const { return (*container().read(schedulerProvider))->clock().now(); }

// Falls back to the raw id while the agent list has not loaded or has no binding for it. When the
// binding is found but the peer's profile has no value yet, the display name is made from the
// binding alone.
QString LocalAgentActivityTimeline::agentNameOf(const QString& agentId) const {
    const std::optional<LocalAgentBindings> bindings = container().read(localAgentsProvider).currentList();
    if (!bindings) return agentId;
    for (const LocalAgentBinding& binding : *bindings) {
        if (binding.agentId != agentId) continue;
        const AsyncValue<SessionPeer> peer = container().read(userPeerProvider(binding.userId));
        std::optional<SessionPeer> profile;
        if (peer.hasValue()) profile = peer.value();
        return localAgentDisplayName(profile, binding);
    }
    return agentId;
}

// Runs when a watched provider changes. Everything the rows read, m_runs and m_now, is in place
// before modelReset() at the end.
void LocalAgentActivityTimeline::render() {
    const QList<AgentCommandRun> all = watch(agentActivityProvider).state();
    // The result is not needed here: watching makes a change in the agent list render again, so
    // that the names from agentNameOf() are looked up anew.
    watch(localAgentsProvider);
    QList<AgentCommandRun> runs;
    for (const AgentCommandRun& run : all)
        if (!m_agentId || run.agentId == *m_agentId) runs.append(run);
    // Newest start first; the stable sort keeps runs that started at the same instant in the
    // provider's order, so they do not swap places between renders. Starts of 10:00, 10:05 (A) and
    // 10:05 (B) become A, B, 10:00.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const AgentCommandRun& a, const AgentCommandRun& b) { return a.startedAt > b.startedAt; });
    m_runs = std::move(runs);
    m_model->m_now = now();
    // Finished runs show no moving time, so the ticker stops with the last running one.
    m_ticker.setOn(std::any_of(m_runs.begin(), m_runs.end(),
                               [](const AgentCommandRun& run) { return run.state == AgentCommandState::running; }));
    m_empty->setVisible(m_runs.isEmpty());
    m_list->setVisible(!m_runs.isEmpty());
    m_list->modelReset();
}

// Works on the runs already held: it moves the time and rebinds, but neither filters nor sorts.
// Besides the ticker, stop() and runStop() call it so that a change in m_stopping reaches the
// buttons.
void LocalAgentActivityTimeline::refresh() {
    m_model->m_now = now();
    if (!m_runs.isEmpty()) m_list->rowsChanged(0, int(m_runs.size()));
}

// Ends a run in one of two ways: a run with its own process goes to m_terminate with the process
// id, and one without has its whole agent turn stopped. Both go through runStop(). A run that
// cannot be stopped, or is already being stopped, is ignored.
void LocalAgentActivityTimeline::stop(const AgentCommandRun& run) {
    if (!run.canStop()) return;
    if (m_stopping.contains(run.id)) return;
    // The mark has to be set before runStop() starts, because runStop() removes it. With a
    // terminator that completes at once, the removal would otherwise come first and the button
    // would stay disabled.
    m_stopping.insert(run.id);
    refresh();
    if (run.processId) {
        fireAndForget(runStop(this, &container(), m_terminate, run.id, *run.processId), QStringLiteral("activity.stop"));
        return;
    }
    // No process of its own: the turn that runs it is stopped as a whole.
    ProcessTerminator stopTurn = [log = QPointer<AgentActivityLog>(&container().read(agentActivityProvider))](QString runId) {
        // An ordinary lambda that passes its capture on to a free coroutine, so the task owns
        // copies and does not depend on the lambda staying alive.
        return stopTurnOfRun(log, std::move(runId));
    };
    // The run id is passed twice: once as the key to clear in m_stopping, once as the argument for
    // stopTurn, which expects a run id where m_terminate expects a process id.
    fireAndForget(runStop(this, &container(), std::move(stopTurn), run.id, run.id), QStringLiteral("activity.stop"));
}

// Static and given a guarded pointer, because the timeline may be closed while the terminator is
// still working. The stop itself carries on in that case; only the follow-up is dropped.
QCoro::Task<void> LocalAgentActivityTimeline::runStop(QPointer<LocalAgentActivityTimeline> self,
                                                     ProviderContainer* container, ProcessTerminator terminate,
                                                     QString runId, QString processId) {
    auto signalling = terminate(processId);
    const bool delivered = co_await std::move(signalling);
    // The order of the tests matters: the container is looked at only if the widget still exists.
    if (!self || container->isDisposed()) co_return;
    // Cleared on success and failure alike, so after a failed stop the button is enabled again for
    // another try.
    self->m_stopping.remove(runId);
    self->refresh();
    if (delivered) {
        // The command is gone by now: its row says so at once rather than at the next sweep.
        fireAndForget(container->read(agentActivityProvider).sweep(), QStringLiteral("activity.sweep"));
        co_return;
    }
    if (const std::shared_ptr<AppSnackService> snacks = *container->read(appSnackServiceProvider))
        snacks->showAppSnack(self, activeAppLocalizations().localAgentActivityStopFailed(), AppSnackType::error,
                             std::chrono::milliseconds(kActivityStopFailedSnack));
}

// ---- status line --------------------------------------------------------------------------------

AgentActivityStatusLine::AgentActivityStatusLine(ProviderContainer& container, QString peerUserId,
                                                 std::function<void(bool)> onShowing, QWidget* parent)
    : ConsumerWidget(container, parent), m_peerUserId(std::move(peerUserId)), m_onShowing(std::move(onShowing)),
      m_ticker(*container.read(schedulerProvider), this, [this] { renderNow(); }) {
    setObjectName(QStringLiteral("agentActivityStatusLine"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    m_dot = new StateDot;
    m_pulse = new ActivityPulse(m_dot, false, 0.35, this);
    row->addWidget(m_pulse, 0, Qt::AlignVCenter);
    m_text = new ElidedLabel(QString(), this);
    m_text->setObjectName(QStringLiteral("agentActivityStatusText"));
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("agentActivityStatusCount"));
    m_count->setTextFormat(Qt::PlainText);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    // Starts hidden to match m_showing, which is false. A first render with nothing to show is
    // then no change, and onShowing is not called for it.
    hide();
    renderNow();
}

// The label keeps its last text while the line is hidden, so m_showing decides whether that text
// counts.
QString AgentActivityStatusLine::text() const { return m_showing ? m_text->text() : QString(); }
// isVisible() is true only when the parents are shown too, so this is empty as long as the window
// is not on screen.
QString AgentActivityStatusLine::countText() const { return m_showing && m_count->isVisible() ? m_count->text() : QString(); }
bool AgentActivityStatusLine::pulsing() const { return m_showing && m_pulse->isActive(); }

// Visibility is applied on each call, but the listener hears only of changes. m_showing is updated
// first, so showing() already gives the new value inside the callback.
void AgentActivityStatusLine::setShowing(bool showing) {
    setVisible(showing);
    if (m_showing == showing) return;
    m_showing = showing;
    if (m_onShowing) m_onShowing(showing);
}

// Finds the agent behind the peer, picks the run to show and writes its text. Each early exit
// before that switches the ticker off and hides the line; the watched providers bring it back when
// an agent or a run appears.
void AgentActivityStatusLine::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    // Cleared first so that openHistory() does nothing when the peer turns out not to be a local
    // agent.
    m_agentId.clear();
    if (m_peerUserId.isEmpty()) {
        m_ticker.setOn(false);
        setShowing(false);
        return;
    }
    const AsyncValue<LocalAgentBindings> bindings = watch(localAgentsProvider).state();
    if (bindings.hasValue()) {
        // The loop does not stop at a match, so if several bindings had this user id the last one
        // would be used.
        for (const LocalAgentBinding& binding : bindings.value())
            if (binding.userId == m_peerUserId) m_agentId = binding.agentId;
    }
    if (m_agentId.isEmpty()) {
        m_ticker.setOn(false);
        setShowing(false);
        return;
    }
    QList<AgentCommandRun> runs;
    for (const AgentCommandRun& run : watch(agentActivityProvider).state())
        if (run.agentId == m_agentId) runs.append(run);
    const QDateTime now = (*container().read(schedulerProvider))->clock().now();
    // The choice depends on the previous render as well as on the runs: the pinned id and time go
    // in, and the new pair must be stored for the next call.
    const ActivityLineResolution resolved = resolveActivityLine(m_shownId, m_shownAt, now, runs);
    m_shownId = resolved.pinnedId;
    m_shownAt = resolved.pinnedAt;
    const qsizetype live = std::count_if(runs.begin(), runs.end(), [&now](const AgentCommandRun& run) { return run.isLiveAt(now); });
    // Goes on ticking for a shown run that has ended, and for a live run that has no line yet,
    // since either answer of resolveActivityLine() may change with time alone. Without the ticks
    // the line would wait for the next provider change.
    m_ticker.setOn(resolved.line.has_value() || live > 0);
    if (!resolved.line) {
        setShowing(false);
        return;
    }
    const AgentCommandRun& run = resolved.line->run;
    // The run has ended but its line is still being shown; it then counts as not running for the
    // text, the colour and the pulse.
    const bool held = resolved.line->ended;
    const bool running = run.state == AgentCommandState::running && !held;
    QString text;
    // A command that waits for the owner's answer, or that the owner refused, has no running time.
    if (running && !run.awaitingApproval) {
        text = texts.localAgentActivityRunning() + QStringLiteral(" · ") + run.command + QStringLiteral(" · ") +
               activityElapsedLabel(std::chrono::milliseconds(run.runningSince().msecsTo(now)), texts);
    } else if (held && !run.denied) {
        // Measured up to the end, so the time stands still while the line is held: a run from
        // 12:00:00 to 12:00:07 gives 7000 ms at 12:00:09 too. Without a recorded end, the present
        // time takes its place.
        const QDateTime end = run.endedAt.value_or(now);
        text = activityStateLabel(run, texts) + QStringLiteral(" · ") + run.command + QStringLiteral(" · ") +
               activityElapsedLabel(std::chrono::milliseconds(run.runningSince().msecsTo(end)), texts);
    } else {
        text = activityStateLabel(run, texts) + QStringLiteral(" · ") + run.command;
    }
    const QFont font = ThemeContext::instance().font(AppTextStyles::labelSmall().copyWith({.weight = 400}));
    m_text->setFont(font);
    m_text->setColor(palette.textSecondary);
    m_text->setText(text);
    // The label may cut the text short; the tooltip and the accessible name carry it in full.
    setToolTip(text);
    setAccessibleName(text);
    styleActivityLabel(m_count, palette.textTertiary, font);
    // Three live runs give "+2". With one or none the text is still set, but the next line keeps
    // it hidden.
    m_count->setText(QStringLiteral("+") + QString::number(live - 1));
    m_count->setVisible(live > 1);
    // The cast is needed because the member is declared as a plain QWidget; the constructor always
    // puts a StateDot there.
    static_cast<StateDot*>(m_dot)->setColour(running ? palette.accent : palette.textSecondary);
    m_pulse->setActive(running);
    // Comes last so that the text and the count are ready when onShowing(true) reaches the
    // listener.
    setShowing(true);
}

void AgentActivityStatusLine::openHistory() {
    if (m_agentId.isEmpty()) return;
    fireAndForget(openLocalAgentActivityLog(container(), this, m_agentId), QStringLiteral("activity.history"));
}

void AgentActivityStatusLine::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, even when the pointer has left it.
    // The position test lets a user cancel the click by dragging off the line.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openHistory();
}

void AgentActivityStatusLine::paintEvent(QPaintEvent*) {
    if (!underMouse()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeContext::instance().palette().hoverFill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

QCoro::Task<void> openLocalAgentActivityLog(ProviderContainer& container, QWidget* context,
                                            std::optional<QString> agentId) {
    // Created without a parent and handed to the modal. The container and the context are used
    // only before the await, so the references need not stay valid for as long as the modal is
    // open.
    auto* timeline = new LocalAgentActivityTimeline(container, std::move(agentId));
    auto showing = pushAsModal(container, context, timeline, activeAppLocalizations().localAgentsActivityTitle(),
                               DesktopModalSize::compact, true);
    co_await std::move(showing);
}

}  // namespace ostrel
