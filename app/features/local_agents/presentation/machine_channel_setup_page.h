#pragma once

// "SKILL.md": how the owner teaches a terminal coding tool on this computer to join as an agent.
// Until a tool has connected it offers the main install text, afterwards the text for one more
// tool; while the files the texts point at are not ready, a box says they are being prepared.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

/// The full-width bordered box standing in for the text while the files are prepared.
class MachineChannelPathsPending final : public QWidget {
    Q_OBJECT

public:
    explicit MachineChannelPathsPending(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MachineChannelSetupPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit MachineChannelSetupPage(ProviderContainer& container, QWidget* parent = nullptr);

    /// The text the block offers for copying; "" while the files are pending.
    QString offeredText() const { return m_offered; }
    /// The line above the block ("The lines below are addressed…" or "Connecting another…").
    QString leadText() const { return m_lead; }

protected:
    void render() override;

private:
    QVBoxLayout* m_slot = nullptr;
    QString m_offered;
    QString m_lead;
    QString m_shownKey;
};

/// Opens the page in a desktop modal titled "SKILL.md".
QCoro::Task<void> openMachineChannelSetupPage(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
