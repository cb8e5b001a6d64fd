#pragma once

// One one-time prekey refill per key store at a time. Two refills side by side (the one a connect
// starts while encryption is on and the one that follows switching it on) would both count the
// same stock, upload twice the keys that are missing, and could hand out the same ids with
// different keys.
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class E2EESecureStorage;
class KeyServiceClient;

/// Runs OpkRefiller.checkAndRefill for `storage`, or, while one already runs for it, waits for that
/// one and shares its outcome. Answers how many keys were uploaded; failures propagate.
QCoro::Task<int> refillOnetimePrekeysOnce(std::shared_ptr<KeyServiceClient> client,
                                          std::shared_ptr<E2EESecureStorage> storage);

}  // namespace ostrel
