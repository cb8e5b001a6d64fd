// A container let go of on a pool thread: what it held is freed there, once, and not on the
// thread that let go of it.
#include "app/framework/async/release_on_pool.h"

#include <QList>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel {
namespace {

TEST(ReleaseOnPool, FreesTheContentsOnAPoolThreadOnce) {
    std::atomic<int> freed = 0;
    std::atomic<int> freedHere = 0;
    QThread* const caller = QThread::currentThread();
    const auto watched = [&] {
        return std::shared_ptr<int>(new int(0), [&](int* value) {
            delete value;
            ++freed;
            if (QThread::currentThread() == caller) ++freedHere;
        });
    };
    QList<std::shared_ptr<int>> values{watched(), watched(), watched()};

    releaseOnPool(std::move(values));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30'000));

    EXPECT_EQ(freed, 3);
    EXPECT_EQ(freedHere, 0);
}

}  // namespace
}  // namespace ostrel
