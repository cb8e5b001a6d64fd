/*
 * Supplies a share receiver that completes at once with no initial share and has no code that
 * emits `shared`.
 */
#include "app/core/services/platform/share_receiver.h"

namespace ostrel {

QCoro::Task<std::optional<SharedContent>> StubShareReceiver::consumeInitial() { co_return std::nullopt; }

const Provider<std::shared_ptr<ShareReceiver>> shareReceiverProvider{
    QStringLiteral("shareReceiverProvider"), [](Ref&) -> std::shared_ptr<ShareReceiver> {
        return std::make_shared<StubShareReceiver>();
    }};

}  // namespace ostrel
