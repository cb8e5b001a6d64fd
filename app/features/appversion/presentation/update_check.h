#pragma once

// The two ways to the update prompt: the silent check when the main shell first shows, and the
// About page's "Check for updates" link, which always answers.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace ostrel {

class InkResponse;
class ProviderContainer;
class Scheduler;

/// The running build number: the application version's fourth number, 0 when it has none or it
/// does not parse.
qint64 localBuildNumber();

/// Asks the service once and shows the prompt only for a newer build; never shows an error.
QCoro::Task<void> runColdStartUpdateCheck(QPointer<QWidget> context, ProviderContainer* container);
/// Asks the service and answers with the prompt, "You're on the latest version", or the error
/// snack (for a failure of the prompt too).
QCoro::Task<void> runManualUpdateCheck(QPointer<QWidget> context, ProviderContainer* container);

/// Shows its child unchanged and runs the cold-start check once after its first frame.
class ColdStartUpdateCheck final : public QWidget {
    Q_OBJECT

public:
    ColdStartUpdateCheck(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);
};

/// The About page's text link: "Checking for updates…" in a subdued colour and inert while
/// checking, else "Check for updates" in the link colour.
class UpdateCheckLink final : public QWidget {
    Q_OBJECT

public:
    UpdateCheckLink(Scheduler& scheduler, bool checking, std::function<void()> onTap, QWidget* parent = nullptr);
    void setChecking(bool checking);
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    bool checking() const { return m_checking; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    std::function<void()> m_onTap;
    bool m_checking = false;
    QLabel* m_label = nullptr;
};

/// The link as the About page places it: it keeps the checking flag around runManualUpdateCheck.
QWidget* buildUpdateCheckLink(ProviderContainer& container, QWidget* parent);

}  // namespace ostrel
