#include "app/core/models/chat_rows.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

Chat chatRowsFixtureChat(const QString& id, qint64 lastAt) {
    Chat chat;
    chat.id = id;
    chat.lastMessageEmittedAt = lastAt;
    return chat;
}

/// What the index must answer: the last row with the id, found by a scan.
const Chat* lastWithId(const QList<Chat>& model, const QString& id) {
    for (qsizetype i = model.size() - 1; i >= 0; --i) {
        if (model[i].id == id) return &model[i];
    }
    return nullptr;
}

void expectSameRows(const ChatRows& rows, const QList<Chat>& model) {
    ASSERT_EQ(rows.size(), model.size());
    EXPECT_TRUE(rows == model);
    QSet<QString> ids;
    for (const Chat& chat : model) ids.insert(chat.id);
    EXPECT_EQ(rows.idCount(), ids.size());
    for (const QString& id : ids) {
        const Chat* found = rows.find(id);
        ASSERT_NE(found, nullptr) << id.toStdString();
        EXPECT_EQ(*found, *lastWithId(model, id)) << id.toStdString();
    }
    EXPECT_EQ(rows.find(QStringLiteral("absent")), nullptr);
}

// Every change keeps the rows and the index as a plain list and a scan would have them, with ids
// listed once and (from some point on) twice.
TEST(ChatRowsValue, changes_keep_the_index_in_step_with_the_rows) {
    QRandomGenerator random(20261215);
    QList<Chat> model;
    ChatRows rows;
    qint64 stamp = 0;
    const auto anyId = [&random](int spread) { return QStringLiteral("c%1").arg(random.bounded(spread)); };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        // The first half adds only new ids; the second may repeat one.
        const int spread = step < 1500 ? 1000000 : 40;
        const int operation = model.isEmpty() ? 0 : int(random.bounded(7));
        const ChatRows before = rows;
        const QList<Chat> modelBefore = model;
        switch (operation) {
        case 0: {
            const Chat chat = chatRowsFixtureChat(anyId(spread), ++stamp);
            model.push_back(chat);
            rows.append(chat);
            break;
        }
        case 1: {
            const Chat chat = chatRowsFixtureChat(anyId(spread), ++stamp);
            model.prepend(chat);
            rows.prepend(chat);
            break;
        }
        case 2: {
            const qsizetype at = random.bounded(model.size());
            // Mostly the same id with new data, sometimes another id.
            const Chat chat = chatRowsFixtureChat(random.bounded(4) == 0 ? anyId(spread) : model[at].id, ++stamp);
            model[at] = chat;
            rows.replace(at, chat);
            break;
        }
        case 3: {
            const qsizetype at = random.bounded(model.size());
            model.removeAt(at);
            rows.removeAt(at);
            break;
        }
        case 4: {
            const qsizetype from = random.bounded(model.size());
            const qsizetype to = random.bounded(model.size());
            model.move(from, to);
            rows.move(from, to);
            break;
        }
        case 5: {
            // A reordering, or keeping every other row.
            std::vector<qsizetype> order;
            for (qsizetype i = model.size() - 1; i >= 0; --i) {
                if (random.bounded(3) != 0 || step % 2 == 0) order.push_back(i);
            }
            QList<Chat> picked;
            for (const qsizetype i : order) picked.push_back(model[i]);
            model = picked;
            rows.pick(order);
            break;
        }
        default: {
            const QString id = model[random.bounded(model.size())].id;
            model.removeIf([&id](const Chat& chat) { return chat.id == id; });
            rows.removeIf([&id](const Chat& chat) { return chat.id == id; });
            break;
        }
        }
        expectSameRows(rows, model);
        // A copy taken before the change still holds the rows it had.
        EXPECT_TRUE(before == modelBefore);
        if (HasFatalFailure()) return;
    }
}

TEST(ChatRowsValue, a_copy_keeps_its_rows_when_the_original_changes) {
    ChatRows rows{chatRowsFixtureChat("a", 3), chatRowsFixtureChat("b", 2), chatRowsFixtureChat("c", 1)};
    const ChatRows copy = rows;
    rows.move(2, 0);
    rows.replace(1, chatRowsFixtureChat("a", 9));
    rows.removeAt(2);
    EXPECT_EQ(rows.ids(), (QStringList{"c", "a"}));
    EXPECT_EQ(rows.find("a")->lastMessageEmittedAt, 9);
    EXPECT_FALSE(rows.contains("b"));
    EXPECT_EQ(copy.ids(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(copy.find("a")->lastMessageEmittedAt, 3);
    EXPECT_TRUE(copy.contains("b"));
}

}  // namespace
}  // namespace ostrel
