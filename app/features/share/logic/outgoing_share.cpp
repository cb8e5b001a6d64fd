#include "app/features/share/logic/outgoing_share.h"

#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {
const Logger outgoingShareLog(QStringLiteral("share"));
}

const Provider<std::shared_ptr<OutgoingShare>> outgoingShareProvider{
    QStringLiteral("outgoingShareProvider"), [](Ref&) { return std::shared_ptr<OutgoingShare>(); }};

QCoro::Task<void> shareOutgoingMessage(ProviderContainer* container, PageContext page, Message message,
                                       std::optional<QRect> sharePositionOrigin) {
    const std::shared_ptr<OutgoingShare> share = *container->read(outgoingShareProvider);
    if (!share) {
        outgoingShareLog.w(QStringLiteral("no share sheet is installed; message %1 stays unshared").arg(message.id));
        co_return;
    }
    auto sharing = share->shareOutgoingMessage(page, std::move(message), sharePositionOrigin);
    co_await std::move(sharing);
}

}  // namespace ostrel
