#pragma once

#include "app/framework/channels/method_channel.h"

#include <QObject>

namespace ostrel::host {

/// The host side of the "appnap" channel. Linux does not throttle a hidden application's timers,
/// so `begin` and `end` only track whether App asked for protection; both answer null.
class AppNapHandler : public QObject {
    Q_OBJECT
public:
    explicit AppNapHandler(MethodChannelBus& bus, QObject* parent = nullptr);
    ~AppNapHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call);
    bool activityHeld() const { return m_activityHeld; }

private:
    MethodChannel m_channel;
    bool m_activityHeld = false;
};

}  // namespace ostrel::host
