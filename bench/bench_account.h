#pragma once

// The signed-in account of a benchmark's app: a fixed token and device id in place of the session
// store, and a plain socket to the service.
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/services/device/device_services.h"

#include <QUrl>

namespace ostrel::bench {

class BenchAccount final : public WsAccountHooks {
public:
    BenchAccount(QString token, QString deviceId) : m_token(std::move(token)), m_deviceId(std::move(deviceId)) {}
    QCoro::Task<void> ensureValidAccessToken() override { co_return; }
    std::optional<QString> accessToken() const override { return m_token; }
    QCoro::Task<bool> forceRefresh() override { co_return false; }
    QCoro::Task<void> logout() override { co_return; }
    QCoro::Task<QString> deviceId() override { co_return QString(m_deviceId); }

private:
    QString m_token;
    QString m_deviceId;
};

class BenchDeviceId final : public DeviceIdProvider {
public:
    explicit BenchDeviceId(QString deviceId) : m_deviceId(std::move(deviceId)) {}
    QCoro::Task<QString> getDeviceId() override { co_return QString(m_deviceId); }

private:
    QString m_deviceId;
};

inline QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel(QString url) { co_return WsChannelAdapter::open(QUrl(url)); }

}  // namespace ostrel::bench
