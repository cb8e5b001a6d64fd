#pragma once

// The devices and privacy section: the end-to-end encryption switch and its help, the user's
// devices, history sync, chat archives and blocked users.
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace ostrel {

class PanelToggleRow;

class PrivacySecurityDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit PrivacySecurityDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~PrivacySecurityDesktop() override;

    bool e2eeOn() const { return m_e2eeOn; }
    bool toggling() const { return m_toggling; }
    PanelToggleRow* e2eeRow() const { return m_e2eeRow; }

    /// What the switch does when moved to `enabled`.
    QCoro::Task<void> toggleE2ee(bool enabled);
    /// What the export and import rows do: only a warning while a sync or archive task runs.
    void openArchivePage(bool exporting);

protected:
    void render() override;

private:
    QCoro::Task<void> readE2ee();

    bool m_e2eeOn = false;
    bool m_toggling = false;
    QPointer<QWidget> m_body;
    PanelToggleRow* m_e2eeRow = nullptr;
    AliveFlag m_alive;
};

/// The static page that explains what end-to-end encryption protects.
class E2eeHelpView final : public QWidget {
    Q_OBJECT

public:
    explicit E2eeHelpView(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
};

/// The blocked ids, each with its avatar, name and "Unblock".
class BlockedUsersDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit BlockedUsersDesktop(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void render() override;

private:
    QPointer<QWidget> m_body;
};

}  // namespace ostrel
