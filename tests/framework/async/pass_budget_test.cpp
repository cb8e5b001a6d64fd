// Sliced work with a slice per pass of the event loop: how the pieces of two loops land in the
// passes, and that each pass starts every loop's slice afresh.
#include "app/framework/async/event_loop.h"
#include "app/framework/async/pass_budget.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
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
    /// What each piece takes, in time.
    qint64 pieceNs = 0;
    int done = 0;
    PassBudget::Share share{PassBudget::kChainNs};

    void run() {
        while (done < pieces) {
            if (!share.hasRoom()) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { run(); }, Qt::QueuedConnection);
                return;
            }
            QElapsedTimer piece;
            piece.start();
            while (piece.nsecsElapsed() < pieceNs) {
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

TEST(PassBudget, once_the_pass_has_run_its_bound_each_loop_gets_its_floor_only) {
    QStringList log;
    // A loop whose pieces alone outlast the pass's bound, and one whose slice would hold three of
    // its pieces: past the bound, it gets its floor, one piece, each pass.
    SlicedLoop heavy{QStringLiteral("h"), 2, &log, PassBudget::kPassNs + 1'000'000};
    SlicedLoop light{QStringLiteral("l"), 3, &log, PassBudget::kFloorNs};
    ASSERT_GE(PassBudget::kChainNs, 3 * PassBudget::kFloorNs + 1);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { heavy.run(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { light.run(); }, Qt::QueuedConnection);

    EXPECT_EQ(onePass(log), QStringList({"h1", "l1"}));
    EXPECT_EQ(onePass(log), QStringList({"h2", "l2"}));
    EXPECT_EQ(onePass(log), QStringList({"l3"}));
}

}  // namespace
}  // namespace ostrel
