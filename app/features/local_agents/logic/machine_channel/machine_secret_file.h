#pragma once

// The machine channel's files of agent accounts (the labels' credentials, the pipes) are kept one
// way: the file, owner-only in an owner-only folder and replaced atomically, holds no token; the
// tokens live in the secure store under the keys of the local agent bindings, so every holder of
// an account shares one pair. Every writer of one file takes turns in one queue, a file that still
// holds tokens has them moved out, and a file that does not parse is set aside before anything is
// written over it.
#include "app/core/services/local_agent/store_file.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

/// The tokens of machine-channel accounts as one store has seen them.
class MachineTokenVault {
public:
    explicit MachineTokenVault(std::shared_ptr<SecureStore> secrets);

    /// Fills the pair of `creds` from the secure store; a token the store lacks keeps the file's.
    QCoro::Task<void> readInto(MachineChannelCreds& creds);
    /// Writes the pair, unless another holder of the account (the shared refresher, a local agent
    /// bound to it) replaced the stored pair since this vault last saw it: an older pair never
    /// goes over a newer one.
    QCoro::Task<void> write(MachineChannelCreds creds);

private:
    std::shared_ptr<SecureStore> m_secrets;
    /// The token values as last read or written, by secure-store key.
    QHash<QString, QString> m_known;
};

/// One queue per file, shared by every store of the process.
TurnQueue& machineFileQueueFor(const QString& path);

/// Inside the file's turn: sets an unparsable file aside, stores the tokens, then replaces the file
/// with `text`. Throws AppException, with the file untouched, when the secure store or the write
/// fails; `what` names the file's content in the message ("the pipes").
QCoro::Task<void> rewriteMachineFile(MachineTokenVault& vault, QString path, QList<MachineChannelCreds> accounts,
                                     QByteArray text, bool undecodable, QString what);

/// A file's entries taken apart.
template <typename Map>
struct MachineFileContent {
    /// The file exists with text that is not a JSON object.
    bool undecodable = false;
    Map entries;
    /// Some entry still carried tokens in the file.
    bool holdsTokens = false;
};

template <typename Map>
struct MachineFileFormat {
    QString fileName;
    /// The file's content, for messages: "the pipes".
    QString what;
    QString logTag;
    std::function<MachineFileContent<Map>(const QByteArray&)> decode;
    std::function<QByteArray(const Map&)> encode;
    std::function<MachineChannelCreds&(typename Map::mapped_type&)> accountOf;
};

template <typename Map>
class MachineSecretFile {
public:
    MachineSecretFile(MachineFileFormat<Map> format, QString folder, std::shared_ptr<SecureStore> secrets)
        : m_state(std::make_shared<State>(std::move(format), std::move(folder), std::move(secrets))) {}

    QString path() const { return m_state->path(); }

    /// The entries with their tokens; empty when the file is missing, unreadable or unparsable.
    QCoro::Task<Map> loadAll() { return loadIn(m_state); }
    /// Replaces the whole file.
    QCoro::Task<void> saveAll(Map all) { return saveIn(m_state, std::move(all)); }
    /// Reads the entries, lets `change` edit them and writes them back when it answers true, all in
    /// one turn of the file's queue.
    QCoro::Task<void> update(std::function<bool(Map&)> change) { return updateIn(m_state, std::move(change)); }

private:
    struct State {
        State(MachineFileFormat<Map> f, QString dir, std::shared_ptr<SecureStore> secrets)
            : format(std::move(f)), folder(std::move(dir)), vault(std::move(secrets)), log(format.logTag) {}
        MachineFileFormat<Map> format;
        QString folder;
        MachineTokenVault vault;
        Logger log;

        QString path() const { return folder + QLatin1Char('/') + format.fileName; }

        QCoro::Task<void> rewrite(Map all, bool undecodable) {
            QList<MachineChannelCreds> accounts;
            for (auto it = all.begin(); it != all.end(); ++it) accounts.append(format.accountOf(it.value()));
            auto rewriting = rewriteMachineFile(vault, path(), std::move(accounts), format.encode(all), undecodable,
                                                format.what);
            co_await std::move(rewriting);
        }
    };

    static QCoro::Task<Map> loadIn(std::shared_ptr<State> state) {
        TurnQueue& queue = machineFileQueueFor(state->path());
        auto waiting = queue.wait();
        co_await waiting;
        const TurnQueue::Turn turn(queue);
        const std::optional<QByteArray> text = readStoreFile(state->path());
        if (!text) co_return Map();
        MachineFileContent<Map> content = state->format.decode(*text);
        if (content.undecodable) {
            state->log.w(QStringLiteral("%1 does not parse; it reads as empty").arg(state->path()));
            co_return Map();
        }
        try {
            for (auto it = content.entries.begin(); it != content.entries.end(); ++it) {
                auto reading = state->vault.readInto(state->format.accountOf(it.value()));
                co_await std::move(reading);
            }
            if (content.holdsTokens) {
                // Moved once: the pairs go to the secure store, and the file keeps no secret.
                auto rewriting = state->rewrite(content.entries, false);
                co_await std::move(rewriting);
                state->log.w(QStringLiteral("moved the tokens of %1 to the secure store").arg(state->path()));
            }
        } catch (const std::exception&) {
            state->log.w(QStringLiteral("the tokens of %1 were not all read").arg(state->format.what),
                         std::current_exception());
        }
        co_return Map(content.entries);
    }

    static QCoro::Task<void> saveIn(std::shared_ptr<State> state, Map all) {
        TurnQueue& queue = machineFileQueueFor(state->path());
        auto waiting = queue.wait();
        co_await waiting;
        const TurnQueue::Turn turn(queue);
        const std::optional<QByteArray> text = readStoreFile(state->path());
        const bool undecodable = text && state->format.decode(*text).undecodable;
        auto rewriting = state->rewrite(std::move(all), undecodable);
        co_await std::move(rewriting);
    }

    static QCoro::Task<void> updateIn(std::shared_ptr<State> state, std::function<bool(Map&)> change) {
        TurnQueue& queue = machineFileQueueFor(state->path());
        auto waiting = queue.wait();
        co_await waiting;
        const TurnQueue::Turn turn(queue);
        const std::optional<QByteArray> text = readStoreFile(state->path());
        if (!text) throw AppException(QStringLiteral("cannot read ") + state->path());
        MachineFileContent<Map> content = state->format.decode(*text);
        if (!change(content.entries)) co_return;
        auto rewriting = state->rewrite(std::move(content.entries), content.undecodable);
        co_await std::move(rewriting);
    }

    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
