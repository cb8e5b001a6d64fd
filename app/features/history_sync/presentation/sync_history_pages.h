#pragma once

// The pages on which the user picks another of their devices to push its chat history here: the
// desktop layout in a modal sheet from the privacy settings, and the compact page at
// "/sync-history".
#include "app/core/services/device/device_list_item.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppButton;

/// The warning shown when encryption is off: history crosses the service in plaintext.
class PlaintextSyncNotice final : public QWidget {
    Q_OBJECT

public:
    explicit PlaintextSyncNotice(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// What both layouts share: the encryption switch read once, the selection, the busy flag and the
/// start.
class SyncHistoryPageBase : public ConsumerWidget {
    Q_OBJECT

public:
    ~SyncHistoryPageBase() override;

    bool e2eeOn() const { return m_e2eeOn; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& selectedDeviceId() const { return m_selected; }
    AppButton* startButton() const;
    /// Selects `deviceId` when the shown list has it as a selectable sibling.
    void selectDevice(const QString& deviceId);
    /// The start button's action.
    QCoro::Task<void> beginSync();

protected:
    SyncHistoryPageBase(ProviderContainer& container, QWidget* parent);
    /// Leaves the page once the request went out.
    virtual void closeAfterStart() = 0;
    /// The start button, enabled as the selection, the busy flag and archive tasks allow.
    AppButton* buildStartButton(bool compact);
    qint64 nowMs() const;

    bool m_e2eeOn = false;
    bool m_busy = false;
    bool m_archiveBusy = false;
    std::optional<QString> m_selected;
    /// The siblings that can be chosen in the list shown.
    QStringList m_selectable;
    QPointer<AppButton> m_start;
    AliveFlag m_alive;
};

/// The desktop layout, shown in a modal sheet; its list is the app-wide device list.
class SyncHistoryDesktop final : public SyncHistoryPageBase {
    Q_OBJECT

public:
    explicit SyncHistoryDesktop(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void render() override;
    void closeAfterStart() override;

private:
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_body;
};

/// The compact layout: a page with an app bar that asks the service for the device list itself.
class SyncHistoryPage final : public SyncHistoryPageBase {
    Q_OBJECT

public:
    explicit SyncHistoryPage(ProviderContainer& container, QWidget* parent = nullptr);

    /// Asks the service for the device list again, as the error state's retry does.
    void reload();
    /// Leaves the page, as its back button does.
    void leave();

protected:
    void render() override;
    void closeAfterStart() override;

private:
    QCoro::Task<void> loadDevices(int request);

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_body;
    int m_request = 0;
    std::optional<QList<DeviceListItem>> m_devices;
    std::exception_ptr m_failure;
};

}  // namespace ostrel
