#pragma once

// This device's key publication for the signed-in user, and its state for what shows whether
// encryption works here (the chat header's lock and the encryption panel).
#include "app/core/crypto/prekey_publication.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

/// Rebuilt when the signed-in user or the REST client changes.
extern const Provider<std::shared_ptr<PrekeyPublication>> prekeyPublicationProvider;

/// Follows the publication's state.
class PrekeyPublicationNotifier final : public Notifier<PrekeyPublicationState> {
public:
    explicit PrekeyPublicationNotifier(std::shared_ptr<PrekeyPublication> publication);

private:
    std::shared_ptr<PrekeyPublication> m_publication;
};

extern const NotifierProvider<PrekeyPublicationNotifier> prekeyPublicationStateProvider;

/// What a connect runs after its reconcile: with encryption on, the keys published (when the
/// service does not hold them yet) and then the one-time prekeys topped up; with it off, the
/// publication forgotten.
QCoro::Task<void> keepKeysPublished(std::shared_ptr<PrekeyPublication> publication,
                                    std::shared_ptr<KeyServiceClient> client, std::shared_ptr<E2EESecureStorage> storage,
                                    bool enabled);

}  // namespace ostrel
