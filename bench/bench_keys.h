#pragma once

// Device keys of a benchmark's encrypting devices, held in memory: the benchmarks measure the
// sessions and their database, not the keyring.
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/clock.h"

#include <QHash>
#include <memory>

namespace ostrel::bench {

class MemoryKeyStore final : public E2EESecureStorage {
protected:
    QCoro::Task<std::optional<QString>> readEntry(QString name) override {
        const auto it = m_entries.constFind(name);
        co_return it == m_entries.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<void> writeEntry(QString name, QString text) override {
        m_entries.insert(name, text);
        co_return;
    }
    QCoro::Task<void> removeEntry(QString name) override {
        m_entries.remove(name);
        co_return;
    }

private:
    QHash<QString, QString> m_entries;
};

/// The prekey bundle the service would hand out for a device with these keys: its identity, a
/// signed prekey made now, and one new one-time prekey when `withOnetime`.
inline PrekeyBundle publishBundle(const std::shared_ptr<E2EESecureStorage>& storage,
                                  const std::shared_ptr<const Clock>& clock, const QString& deviceId, bool withOnetime) {
    const IdentityKey identity(storage);
    const SignedPrekey spkStore(storage, identity, clock);
    auto spk = runTask(spkStore.load());
    if (!spk) spk = runTask(spkStore.generate());
    PrekeyBundle bundle;
    bundle.deviceId = deviceId;
    bundle.identityKey = runTask(identity.getOrGenerate()).publicKey;
    bundle.signingKey = runTask(identity.getOrGenerateSigner()).publicKey;
    bundle.signedPrekeyId = spk->id;
    bundle.signedPrekey = spk->publicKey;
    bundle.signedPrekeySignature = spk->signature;
    if (withOnetime) {
        const auto batch = runTask(OneTimePrekey(storage).generateBatch(1));
        bundle.onetimePrekey = OneTimePrekeyView{batch.first().id, batch.first().publicKey};
    }
    return bundle;
}

}  // namespace ostrel::bench
