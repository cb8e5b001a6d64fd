/*
 * Neither coroutine awaits anything: both complete at once, and registration yields an empty
 * optional, which callers must accept as "no token".
 */
#include "app/core/services/push/desktop_push_service.h"

namespace ostrel {

QCoro::Task<void> DesktopPushService::init() { co_return; }

QCoro::Task<std::optional<QString>> DesktopPushService::registerForPush() { co_return std::nullopt; }

std::shared_ptr<PushService> createPushService() { return std::make_shared<DesktopPushService>(); }

}  // namespace ostrel
