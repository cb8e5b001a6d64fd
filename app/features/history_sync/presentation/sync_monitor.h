#pragma once

// The side rail's glyph for a running background sync (history sync, chat archive export or
// import) and the monitor sheet it opens, with the task's progress, cancel and retry.
#include "app/core/services/history_sync/sync_activity.h"
#include "app/framework/state/provider_watcher.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPixmap>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVariantAnimation;
class QVBoxLayout;

namespace ostrel {

class ProviderSubscription;

/// Follows how lively the history sync is: calls `builder` with 1.0 as soon as the pushed count
/// moves, and with 0.0 once it stood still for 1.6 s. Called only when the tempo flips (and once
/// at the start with 0.0), not per progress report.
class SyncTempoBuilder final : public QObject {
    Q_OBJECT

public:
    SyncTempoBuilder(ProviderContainer& container, std::function<void(double tempo)> builder, QObject* parent = nullptr);
    ~SyncTempoBuilder() override;

    double tempo() const { return m_tempo; }

private:
    void onCount(qint64 pushed);

    std::shared_ptr<Scheduler> m_scheduler;
    std::function<void(double)> m_builder;
    std::unique_ptr<ProviderSubscription> m_subscription;
    std::optional<qint64> m_count;
    double m_tempo = 0.0;
    ScopedTimer m_hold;
};

/// The status icon: a turning sync mark while waiting or running (a turn then a short rest, sped
/// up by the tempo from the next turn on), a check when done, a warning on error. A new status
/// cross-fades over the old one.
class SyncStatusGlyph final : public QWidget {
    Q_OBJECT

public:
    SyncStatusGlyph(SyncActivityStatus status, int size, double tempo, QWidget* parent = nullptr);

    void setStatus(SyncActivityStatus status);
    /// Takes effect when the next turn starts.
    void setTempo(double tempo);
    SyncActivityStatus status() const { return m_status; }
    double tempo() const { return m_tempo; }
    bool spinning() const;
    /// The running turn's length.
    std::chrono::milliseconds turnDuration() const;
    /// The rotation now, in turns (0..1).
    double turns() const;
    /// For tests to step: one turn over 0..1.
    QVariantAnimation* controller() const { return m_ctl; }
    QVariantAnimation* crossFade() const { return m_fade; }

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncRunState();
    void startTurn();
    QPixmap iconFor(SyncActivityStatus status) const;

    SyncActivityStatus m_status;
    std::optional<SyncActivityStatus> m_previous;
    int m_size;
    double m_tempo;
    QVariantAnimation* m_ctl;
    QVariantAnimation* m_fade;
};

/// The rail's entry: nothing (0 × 0) while no task is listed, else the glyph of the first task in a
/// 40 × 40 box that opens the monitor.
class SyncStatusIcon final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit SyncStatusIcon(ProviderContainer& container, QWidget* parent = nullptr);

    /// Null while nothing is listed.
    SyncStatusGlyph* glyph() const { return m_glyph; }
    /// What a click does.
    void open();

    QSize sizeHint() const override;

Q_SIGNALS:
    /// The entry appeared or vanished, so its owner places what follows it again.
    void shownChanged();

protected:
    void render() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<SyncStatusGlyph> m_glyph;
    SyncTempoBuilder* m_tempo = nullptr;
    bool m_shown = false;
};

/// The monitor's list: "Sync complete" when nothing is listed, else the first task's card.
class SyncMonitorBody final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit SyncMonitorBody(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void render() override;

private:
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_shown;
};

/// The monitor sheet's content: the body on the page background, padded.
class SyncMonitorDesktop final : public QWidget {
    Q_OBJECT

public:
    explicit SyncMonitorDesktop(ProviderContainer& container, QWidget* parent = nullptr);
};

/// Opens the monitor in a modal sheet titled "Chat data"; completes when it closes.
QCoro::Task<void> openSyncMonitor(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
