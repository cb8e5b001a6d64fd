#pragma once

// Copies the decrypt pipeline's outcome onto received messages, and lets inbound handling forget
// cached key bundles when a peer's devices may have changed.

#include "app/core/crypto/e2ee_inbound_stamper.h"

#include <memory>

namespace ostrel {

class BundleFetcher;
class Preferences;

class E2eeMetadataStamper final : public E2eeInboundStamper {
public:
    /// `bundles` may be null (nothing is cached then).
    E2eeMetadataStamper(std::shared_ptr<Preferences> preferences, std::shared_ptr<BundleFetcher> bundles);

    Message stampE2eeMetadata(const Envelope& envelope, Message message, bool direct) override;
    Message stampEncrypted(const Envelope& envelope, Message message, bool direct) const override;
    void invalidateBundles(const QString& peerUserId) override;
    void invalidateAllBundles() override;

    /// The metadata the message gets, or nothing when it stays as it is.
    static std::optional<Json> stampFor(const Envelope& envelope, bool direct, bool switchOn);

private:
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<BundleFetcher> m_bundles;
};

}  // namespace ostrel
