#pragma once

// The label identities of the machine channel in "machine_channel_creds.json" (owner-only, in an
// owner-only folder, replaced atomically), their tokens in the secure store under the keys of the
// local agent bindings, so a label and a local agent bound to the same account share one pair.
// Every writer of one file takes turns in one queue: the runtime's changes and a link's token
// renewal alike.
#include "app/features/local_agents/logic/machine_channel/machine_secret_file.h"
#include "app/features/local_agents/logic/machine_channel_records.h"

#include <QHash>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

class MachineChannelStore {
public:
    static inline const QString fileName = QStringLiteral("machine_channel_creds.json");

    /// `folder`: the signed-in user's folder of the machine channel.
    MachineChannelStore(QString folder, std::shared_ptr<SecureStore> secrets);

    QString path() const;

    /// By label, with the tokens of the secure store. Empty when the file is missing, unreadable,
    /// unparsable or not an object; entries that are not valid credentials are left out. Tokens
    /// that a file of an older build still holds are moved to the secure store and the file is
    /// written again without them.
    QCoro::Task<QHash<QString, MachineChannelCreds>> loadAll();
    /// Rewrites the file. A file that does not parse is set aside under a dated name first.
    /// Throws AppException, with the file untouched, when the secure store or the write fails.
    QCoro::Task<void> saveAll(QHash<QString, MachineChannelCreds> all);
    /// Replaces or adds one label, in the same turn as reading the others.
    QCoro::Task<void> saveOne(QString label, MachineChannelCreds creds);

private:
    MachineSecretFile<QHash<QString, MachineChannelCreds>> m_file;
};

}  // namespace ostrel
