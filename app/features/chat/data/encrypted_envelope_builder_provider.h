#pragma once

#include "app/framework/state/future_provider.h"

#include <memory>

namespace ostrel {

class EncryptedEnvelopeBuilder;

/// The builder of the signed-in user on this device; null while the user, the session manager or
/// the device id is missing. Its bundle cache is its own.
extern const FutureProvider<std::shared_ptr<EncryptedEnvelopeBuilder>> encryptedEnvelopeBuilderAsyncProvider;

}  // namespace ostrel
