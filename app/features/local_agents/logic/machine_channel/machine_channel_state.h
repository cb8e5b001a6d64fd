#pragma once

// The machine channel's one state file ("state.json" in the user's "machine_channel" folder): away
// mode, the prompt grant, the session inbox, the project history and every label's controller
// state, so a restart resumes where the channel stopped.
#include "app/framework/json/json_fwd.h"

#include <QObject>
#include <QString>
#include <memory>

namespace ostrel {

class MachineChannelStateStore : public QObject {
public:
    static inline const QString fileName = QStringLiteral("state.json");

    /// `folder`: the signed-in user's "machine_channel" folder.
    explicit MachineChannelStateStore(QString folder, QObject* parent = nullptr);
    /// Writes a state still waiting.
    ~MachineChannelStateStore() override;

    QString path() const;

    /// The stored object; an empty object when the file is missing, unreadable or not a JSON object.
    Json load() const;
    /// Queues `state`; it is written on the next turn of the event loop, after every earlier save.
    /// Saves made in one turn are written once, as the last of them, since each carries the whole
    /// state. A failed write is logged and does not stop later ones.
    void save(Json state);
    /// Writes a queued state now. False when the write failed.
    bool flush();

private:
    QString m_folder;
    /// The state not yet written, or null.
    std::unique_ptr<Json> m_pending;
    bool m_writeQueued = false;
};

}  // namespace ostrel
