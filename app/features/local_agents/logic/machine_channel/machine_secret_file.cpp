/*
 * Holds the parts of MachineSecretFile that don't depend on the entry type: the token vault, the
 * queue per file and the rewrite itself. The vault remembers each token value it last read or
 * wrote and compares it with the stored one before writing, which is how it notices a change made
 * by another holder. rewriteMachineFile takes no turn itself, so its caller must already hold the
 * file's turn.
 */
#include "app/features/local_agents/logic/machine_channel/machine_secret_file.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/io/atomic_file.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ostrel {

MachineTokenVault::MachineTokenVault(std::shared_ptr<SecureStore> secrets) : m_secrets(std::move(secrets)) {}

QCoro::Task<void> MachineTokenVault::readInto(MachineChannelCreds& creds) {
    for (const bool access : {true, false}) {
        const QString key =
            access ? LocalAgentStore::accessTokenKey(creds.agentId) : LocalAgentStore::refreshTokenKey(creds.agentId);
        auto reading = m_secrets->read(key);
        const std::optional<QString> stored = co_await std::move(reading);
        if (!stored) continue;
        (access ? creds.accessToken : creds.refreshToken) = *stored;
        m_known.insert(key, *stored);
    }
}

QCoro::Task<void> MachineTokenVault::write(MachineChannelCreds creds) {
    for (const bool access : {true, false}) {
        const QString key =
            access ? LocalAgentStore::accessTokenKey(creds.agentId) : LocalAgentStore::refreshTokenKey(creds.agentId);
        const QString value = access ? creds.accessToken : creds.refreshToken;
        // An empty token means the caller has none to offer; it never erases a stored one.
        if (value.isEmpty()) continue;
        auto reading = m_secrets->read(key);
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored == value) {
            m_known.insert(key, value);
            continue;
        }
        const auto seen = m_known.constFind(key);
        // The stored token differs from the offered one here. It is replaced only if it is the
        // value this vault last saw: with "t1" known and "t1" stored, "t2" is written, but if the
        // store now holds "t3", that stays. A key with nothing stored is always written.
        if (stored && (seen == m_known.cend() || *seen != *stored)) continue;
        auto writing = m_secrets->write(key, value);
        co_await std::move(writing);
        m_known.insert(key, value);
    }
}

TurnQueue& machineFileQueueFor(const QString& path) {
    // Queues are never removed, and each lives behind its own pointer, so a returned reference
    // stays valid when the hash grows. The key is the path's plain text, so every store must spell
    // the path alike.
    static QHash<QString, std::shared_ptr<TurnQueue>> queues;
    std::shared_ptr<TurnQueue>& queue = queues[path];
    if (!queue) queue = std::make_shared<TurnQueue>(QCoreApplication::instance());
    return *queue;
}

QCoro::Task<void> rewriteMachineFile(MachineTokenVault& vault, QString path, QList<MachineChannelCreds> accounts,
                                     QByteArray text, bool undecodable, QString what) {
    // Comes first because the write below replaces the file: if the old text can't be set aside,
    // nothing is stored or overwritten.
    if (undecodable && !setAsideUndecodableFile(path))
        throw AppException(QStringLiteral("cannot set aside the unparsable ") + path);
    // The tokens go before the file, since `text` no longer holds them. In the other order, a
    // failing secure store could leave tokens that were only in the old file nowhere at all.
    try {
        for (const MachineChannelCreds& account : std::as_const(accounts)) {
            auto writing = vault.write(account);
            co_await std::move(writing);
        }
    } catch (const SecureStoreException& error) {
        throw AppException(QStringLiteral("the secure store did not take the tokens of %1 (%2); nothing was saved")
                               .arg(what, error.message()));
    }
    QString error;
    if (!ensurePrivateDir(QFileInfo(path).absolutePath()) || !writeFileAtomically(path, text, &error, 0600))
        throw AppException(QStringLiteral("cannot save %1: ").arg(what) + error);
}

}  // namespace ostrel
