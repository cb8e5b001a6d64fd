#pragma once

// Ids of recalled messages, so a recalled message is never shown or stored again. Answers come
// from an in-memory set loaded from the table on first use.
#include "app/core/db/database_open.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

class RecallTombstoneRepository {
public:
    RecallTombstoneRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Whether the message was recalled. The first call loads the set (later calls wait for that
    /// same load); a failed load is logged and counts as an empty set for the store's life. An
    /// empty id is never contained.
    QCoro::Task<bool> contains(QString messageId);
    /// contains' answer when it needs no wait (the set is loaded, or the id is empty); nothing
    /// otherwise.
    std::optional<bool> containsNow(const QString& messageId) const;
    /// Records a recall; the id joins the set once it is stored. An empty id is ignored.
    QCoro::Task<void> insert(QString messageId, QString chatId);

private:
    struct State;
    static QCoro::Task<void> load(std::shared_ptr<State> state, DatabaseHandle db);

    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
