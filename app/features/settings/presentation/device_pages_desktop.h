#pragma once

// The user's devices in a sheet from the privacy section, and one device's details with its
// removal.
#include "app/core/services/device/device_list_item.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The icon code point of a device by its platform: a phone, a computer, or a generic device.
int devicePlatformIcon(const QString& platform);

class DeviceListDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit DeviceListDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    /// Opens the detail of `device` inside the sheet.
    void openDevice(const DeviceListItem& device);

protected:
    void render() override;

private:
    QWidget* m_view = nullptr;
};

class DeviceDetailDesktop final : public QWidget {
    Q_OBJECT

public:
    DeviceDetailDesktop(ProviderContainer& container, DeviceListItem device, QWidget* parent = nullptr);
    ~DeviceDetailDesktop() override;

    bool e2eeOn() const { return m_e2eeOn; }
    bool removing() const { return m_removing; }
    /// The remove row; null for the current device.
    QWidget* removeRow() const { return m_removeRow; }

    QCoro::Task<void> removeDevice();

protected:
    void changeEvent(QEvent* event) override;

private:
    QCoro::Task<void> readE2ee();
    void rebuild();

    ProviderContainer& m_container;
    DeviceListItem m_device;
    bool m_e2eeOn = false;
    bool m_removing = false;
    QPointer<QWidget> m_body;
    QWidget* m_removeRow = nullptr;
    AliveFlag m_alive;
};

}  // namespace ostrel
