/*
 * Passes a timeline's sends and bookkeeping on to the connection behind wsProvider. The adapter
 * stores only its Ref and looks the connection up on each call, so it holds no reference to one
 * that has been replaced. Once the Ref is unmounted it reports itself as disconnected, fails sends
 * and ignores the other calls.
 */
#include "app/features/chat/logic/timeline_uplink.h"

#include "app/core/providers/ws_provider.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {

class WsTimelineUplink final : public TimelineUplink {
public:
    explicit WsTimelineUplink(Ref ref) : m_ref(std::move(ref)) {}

    bool isConnected() const override { return m_ref.mounted() && ws().isConnected(); }
    UplinkOutcome send(const Envelope& envelope) override {
        if (!m_ref.mounted()) return UplinkOutcome::failed;
        return ws().sendUplink(envelope);
    }
    void dropInflight(const QString& traceId) override {
        if (m_ref.mounted()) ws().dropInflight(traceId);
    }
    void trackOutbound(const Message& message) override {
        if (m_ref.mounted()) ws().trackOutbound(message);
    }

private:
    // Callers test m_ref.mounted() first, as nothing is checked here.
    WsNotifier& ws() const { return m_ref.read(wsProvider); }
    Ref m_ref;
};

}  // namespace

const Provider<std::shared_ptr<TimelineUplink>> timelineUplinkProvider{
    QStringLiteral("timelineUplinkProvider"),
    [](Ref& ref) -> std::shared_ptr<TimelineUplink> { return std::make_shared<WsTimelineUplink>(ref); }};

}  // namespace ostrel
