#pragma once

// Tops the service's stock of this device's one-time prekeys up to 100.
#include "app/core/crypto/one_time_prekey.h"

#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class KeyServiceClient;

class OpkRefiller {
public:
    static constexpr int targetCount = 100;

    OpkRefiller(std::shared_ptr<KeyServiceClient> client, OneTimePrekey onetimePrekeys);

    /// Asks the service how many prekeys it holds and uploads enough new ones to reach 100;
    /// answers how many were uploaded. Failures propagate (the caller logs them).
    QCoro::Task<int> checkAndRefill();

private:
    static QCoro::Task<int> refillWith(std::shared_ptr<KeyServiceClient> client, OneTimePrekey onetimePrekeys);

    std::shared_ptr<KeyServiceClient> m_client;
    OneTimePrekey m_onetimePrekeys;
};

}  // namespace ostrel
