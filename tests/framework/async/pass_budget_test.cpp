// Sliced work sharing one budget per pass of the event loop: how the pieces of two loops land in
// the passes, and that a loop which waited for a pass is never starved by another.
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
    PassBudget::Share share;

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
    const PassBudget::ScopedBudget onePiece(0);
    QStringList log;
    SlicedLoop a{QStringLiteral("a"), 3, &log};
    SlicedLoop b{QStringLiteral("b"), 3, &log};
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { a.run(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { b.run(); }, Qt::QueuedConnection);

    // The first ask of a pass opens it: a's first piece; b found the pass spent and waits.
    EXPECT_EQ(onePass(log), QStringList({"a1"}));
    // A loop that waited for a pass takes a piece in the next one whatever another took.
    EXPECT_EQ(onePass(log), QStringList({"a2", "b1"}));
    EXPECT_EQ(onePass(log), QStringList({"a3", "b2"}));
    EXPECT_EQ(onePass(log), QStringList({"b3"}));
    EXPECT_EQ(onePass(log), QStringList());
}

TEST(PassBudget, a_pass_with_room_lets_a_loop_run_to_its_end_and_the_next_pass_starts_afresh) {
    QStringList log;
    SlicedLoop a{QStringLiteral("a"), 50, &log};
    {
        const PassBudget::ScopedBudget plenty(3'600'000'000'000);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { a.run(); }, Qt::QueuedConnection);
        EXPECT_EQ(onePass(log).size(), 50);
    }
    // The budget of the pass above was spent long ago by now; a new pass opens a new one.
    const PassBudget::ScopedBudget onePiece(0);
    SlicedLoop b{QStringLiteral("b"), 2, &log};
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { b.run(); }, Qt::QueuedConnection);
    EXPECT_EQ(onePass(log), QStringList({"b1"}));
    EXPECT_EQ(onePass(log), QStringList({"b2"}));
}

}  // namespace
}  // namespace ostrel
