// Sliced work with a slice per pass of the event loop: how the pieces of two loops land in the
// passes, and that each pass starts every loop's slice afresh.
#include "app/framework/async/event_loop.h"
#include "app/framework/async/pass_budget.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A loop of `pieces` steps that goes on in a queued call whenever its share has no room.
struct SlicedLoop {
    QString name;
    int pieces = 0;
    QStringList* log = nullptr;
    int done = 0;
    PassBudget::Share share{PassBudget::kChainNs};

    void run() {
        while (done < pieces) {
            if (!share.hasRoom()) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { run(); }, Qt::QueuedConnection);
                return;
            }
            ++done;
            log->append(name + QString::number(done));
        }
    }
};

/// One round of the thread's event dispatcher: a new pass.
QStringList onePass(QStringList& log) {
    log.clear();
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
    return log;
}

TEST(PassBudget, with_no_time_to_spare_each_pass_takes_one_piece_of_each_loop_in_order) {
    const PassBudget::ScopedSlices onePiece(0);
    QStringList log;
    SlicedLoop a{QStringLiteral("a"), 3, &log};
    SlicedLoop b{QStringLiteral("b"), 2, &log};
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { a.run(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { b.run(); }, Qt::QueuedConnection);

    // Each loop's first ask in a pass opens its own slice: neither waits behind the other.
    EXPECT_EQ(onePass(log), QStringList({"a1", "b1"}));
    EXPECT_EQ(onePass(log), QStringList({"a2", "b2"}));
    EXPECT_EQ(onePass(log), QStringList({"a3"}));
    EXPECT_EQ(onePass(log), QStringList());
}

TEST(PassBudget, a_slice_with_room_lets_a_loop_run_to_its_end_and_the_next_pass_starts_afresh) {
    QStringList log;
    SlicedLoop a{QStringLiteral("a"), 50, &log};
    {
        const PassBudget::ScopedSlices plenty(3'600'000'000'000);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { a.run(); }, Qt::QueuedConnection);
        EXPECT_EQ(onePass(log).size(), 50);
    }
    const PassBudget::ScopedSlices onePiece(0);
    // The same loop again, in a later pass: its slice of the pass above is spent, a new one opens.
    a.pieces = 52;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { a.run(); }, Qt::QueuedConnection);
    EXPECT_EQ(onePass(log), QStringList({"a51"}));
    EXPECT_EQ(onePass(log), QStringList({"a52"}));
}

}  // namespace
}  // namespace ostrel
