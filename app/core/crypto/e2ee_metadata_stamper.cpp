#include "app/core/crypto/e2ee_metadata_stamper.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

E2eeMetadataStamper::E2eeMetadataStamper(std::shared_ptr<Preferences> preferences, std::shared_ptr<BundleFetcher> bundles)
    : m_preferences(std::move(preferences)), m_bundles(std::move(bundles)) {}

std::optional<Json> E2eeMetadataStamper::stampFor(const Envelope& envelope, bool direct, bool switchOn) {
    const Json& payload = envelope.payload.get();
    if (const Json* metadata = jsonObject(payload, "metadata")) {
        const auto kind = metadata->find("kind");
        if (kind != metadata->end() && kind->is_string()) return *metadata;
    }
    if (const Json* marker = jsonObject(payload, "_metadata")) {
        const QString kind = jsonString(*marker, "kind");
        if (kind == QLatin1String("encrypted_undelivered") || kind == QLatin1String("encrypted_unsupported"))
            return Json{{"kind", kind}};
        // A frame that could not be read: its placeholder must never replace a stored copy.
        if (const auto failed = marker->find("decrypt_failed");
            failed != marker->end() && failed->is_boolean() && failed->get<bool>())
            return Json{{"decrypt_failed", true}};
        const auto encrypted = marker->find("e2ee_encrypted");
        if (encrypted != marker->end() && encrypted->is_boolean() && encrypted->get<bool>())
            return Json{{"e2ee_encrypted", true}};
    }
    if (!envelope.ciphertextFragments && direct && switchOn) return Json{{"degraded_plaintext", true}};
    return std::nullopt;
}

Message E2eeMetadataStamper::stampE2eeMetadata(const Envelope& envelope, Message message, bool direct) {
    const bool switchOn = m_preferences && m_preferences->getBool(PreferenceE2EEPolicy::preferenceKey).value_or(false);
    if (auto metadata = stampFor(envelope, direct, switchOn)) message.metadata = JsonValue(std::move(*metadata));
    return message;
}

Message E2eeMetadataStamper::stampEncrypted(const Envelope& envelope, Message message, bool direct) const {
    if (auto metadata = stampFor(envelope, direct, false)) message.metadata = JsonValue(std::move(*metadata));
    return message;
}

void E2eeMetadataStamper::invalidateBundles(const QString& peerUserId) {
    if (m_bundles) m_bundles->invalidate(peerUserId);
}

void E2eeMetadataStamper::invalidateAllBundles() {
    if (m_bundles) m_bundles->invalidateAll();
}

}  // namespace ostrel
