#pragma once

// Handing a chat message to the system's share sheet. The share feature comes later: until one is
// installed into outgoingShareProvider, sharing logs and does nothing.
#include "app/core/models/message.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QRect>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

class OutgoingShare {
public:
    virtual ~OutgoingShare() = default;
    /// Shares the message's first media file, else its text, from a sheet anchored at
    /// `sharePositionOrigin`; reports its own failures on `page` and never throws.
    virtual QCoro::Task<void> shareOutgoingMessage(PageContext page, Message message,
                                                   std::optional<QRect> sharePositionOrigin) = 0;
};

/// Null until the share feature exists.
extern const Provider<std::shared_ptr<OutgoingShare>> outgoingShareProvider;

QCoro::Task<void> shareOutgoingMessage(ProviderContainer* container, PageContext page, Message message,
                                       std::optional<QRect> sharePositionOrigin = std::nullopt);

}  // namespace ostrel
