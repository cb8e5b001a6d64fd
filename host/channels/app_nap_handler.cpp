/*
 * Answers "begin" and "end" by setting or clearing one flag on the handler. Calls do not nest:
 * after two begins, a single end already leaves activityHeld false.
 */
#include "host/channels/app_nap_handler.h"

#include "host/channels/channel_binding.h"

namespace ostrel::host {

AppNapHandler::AppNapHandler(MethodChannelBus& bus, QObject* parent)
    : QObject(parent), m_channel(bus, QStringLiteral("appnap"), ChannelSide::Host) {
    bindChannel(m_channel, this);
}

AppNapHandler::~AppNapHandler() { m_channel.setMethodCallHandler({}); }

QCoro::Task<QVariant> AppNapHandler::handle(MethodCall call) {
    if (call.method == QLatin1String("begin"))
        m_activityHeld = true;
    else if (call.method == QLatin1String("end"))
        m_activityHeld = false;
    else
        throw NotImplementedException(m_channel.name(), call.method);
    co_return QVariant();
}

}  // namespace ostrel::host
