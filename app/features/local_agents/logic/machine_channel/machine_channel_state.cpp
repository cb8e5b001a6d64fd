/*
 * Keeps the newest state in m_pending until flush() writes it, and reads it back as a JSON object.
 * save() posts at most one write at a time, with m_writeQueued as the mark, and the destructor
 * flushes what is left.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_state.h"

#include "app/core/services/local_agent/store_file.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

namespace ostrel {

MachineChannelStateStore::MachineChannelStateStore(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)) {}

MachineChannelStateStore::~MachineChannelStateStore() { flush(); }

QString MachineChannelStateStore::path() const { return m_folder + QLatin1Char('/') + fileName; }

Json MachineChannelStateStore::load() const {
    const std::optional<QByteArray> text = readStoreFile(path());
    if (!text || text->isEmpty()) return Json::object();
    std::optional<Json> state = parseJsonObject(*text);
    return state ? std::move(*state) : Json::object();
}

void MachineChannelStateStore::save(Json state) {
    m_pending = std::make_unique<Json>(std::move(state));
    if (m_writeQueued) return;
    m_writeQueued = true;
    postMicrotask(this, [this] {
        // A direct flush() leaves this mark set, so the queued call may find nothing to write, or
        // a newer state saved since.
        m_writeQueued = false;
        flush();
    });
}

bool MachineChannelStateStore::flush() {
    if (!m_pending) return true;
    // Taken out before the write, so a state that fails to save is dropped, not retried.
    const std::unique_ptr<Json> state = std::move(m_pending);
    QString error;
    if (writeFileAtomically(path(), dumpJson(*state), &error)) return true;
    Logger(QStringLiteral("machine-channel-state")).w(QStringLiteral("state not saved"), error);
    return false;
}

}  // namespace ostrel
