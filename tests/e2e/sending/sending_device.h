#pragma once

// The sending tests drive the same installation as the timeline tests.
#include "app/core/crypto/e2ee_policy.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "tests/e2e/encryption/encrypted_device.h"
#include "tests/e2e/timeline/timeline_device.h"

namespace ostrel::test {

using SendingDevice = TimelineDevice;

/// The encryption switch, turned on.
class SwitchedOnPolicy final : public E2EEPolicy {
public:
    QCoro::Task<void> reconcileFromServer() override { co_return; }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return true; }
    bool isEnabledSync() const override { return true; }
};

/// Makes `device` send with encryption on, encrypting with the keys `keys` published for the same
/// user and device. Before `device.start()`.
inline void encryptWith(SendingDevice& device, const EncryptedDevice& keys) {
    device.extraOverrides.push_back(e2eePolicyProvider.overrideWithValue(std::make_shared<SwitchedOnPolicy>()));
    device.extraOverrides.push_back(encryptedEnvelopeBuilderAsyncProvider.overrideWithValue(keys.builder));
}

}  // namespace ostrel::test
