#pragma once

// Where snacks appear: a full-width bar at the bottom of its area. Every window has one, and
// every modal sheet has its own, so a snack raised inside a sheet shows inside it.
#include "app/core/widgets/app_snack.h"
#include "app/framework/time/scheduler.h"

#include <QWidget>

class QLabel;

namespace ostrel {

class SnackHost : public QWidget {
    Q_OBJECT

public:
    /// A host at the bottom of `area`, following its width.
    explicit SnackHost(QWidget* area);

    /// The host of the nearest area around `context` that has one; the window's (created on
    /// first use) otherwise. Null without a context.
    static SnackHost* forContext(QWidget* context);

    /// Replaces whatever snack is shown with `message` for `duration`.
    void showSnack(const QString& message, AppSnackType type, std::chrono::milliseconds duration, Scheduler& scheduler);
    /// The message shown, empty when none.
    QString message() const;
    AppSnackType type() const { return m_type; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLook();
    void place();

    QLabel* m_label;
    QColor m_background;
    AppSnackType m_type = AppSnackType::info;
    ScopedTimer m_timer;
};

}  // namespace ostrel
