/*
 * Shared ground for the message tests: a fixture that writes messages through the repository and
 * insists that each one is newly stored, and helpers that build a plain text message or reduce a
 * list to its ids.
 */
#pragma once

#include "app/core/db/message_repository.h"
#include "app/framework/json/json.h"
#include "tests/core/db/db_test_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {

/// A fresh per-user database with its message repository.
class MessageDbTest : public DbTest {
protected:
    // ASSERT_EQ returns from this method only, so a failed write skips the remaining messages
    // while the calling test still goes on.
    void store(const QList<Message>& messages) {
        for (const Message& m : messages)
            ASSERT_EQ(runTask(repo.upsertFinalized(m)), UpsertOutcome::stored) << m.id.toStdString();
    }

    ChatMessageRepository repo{db};
};

inline Message textMessage(const QString& id, const QString& chatId, const QString& senderId, qint64 emittedAt,
                           const QString& text = QStringLiteral("hi")) {
    Message m;
    m.id = id;
    m.chatId = chatId;
    m.senderId = senderId;
    m.emittedAt = emittedAt;
    m.fragments = {TextFragment{text}};
    return m;
}

inline QStringList idsOf(const QList<Message>& messages) {
    QStringList ids;
    for (const Message& m : messages) ids << m.id;
    return ids;
}

}  // namespace ostrel::test
