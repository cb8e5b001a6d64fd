// A view's updates paced to the frame: many changes in one turn, and the update that lands.
#include "app/framework/async/event_loop.h"
#include "app/framework/async/frame_pacer.h"

#include <QList>
#include <algorithm>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(FramePacer, changes_in_one_turn_end_with_an_update_from_the_newest_state) {
    int state = 0;
    QList<int> shown;
    FramePacer pacer([&] { shown.append(state); });
    for (int i = 1; i <= 200; ++i) {
        state = i;
        pacer.changed();
    }
    // The first change after a quiet frame is shown at once.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), 1);
    // drainEvents waits for the update left for the frame's end.
    drainEvents();
    EXPECT_FALSE(pacer.waiting());
    EXPECT_EQ(FramePacer::waitingOnThread(), 0);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), 200) << "the last update reads the newest state";
    EXPECT_TRUE(std::is_sorted(shown.cbegin(), shown.cend()));
    EXPECT_EQ(std::adjacent_find(shown.cbegin(), shown.cend()), shown.cend()) << "no state is shown twice";
}

TEST(FramePacer, a_flush_shows_the_newest_state_now_and_a_cancel_drops_what_waits) {
    int state = 0;
    QList<int> shown;
    FramePacer pacer([&] { shown.append(state); });
    pacer.changed();
    state = 1;
    pacer.changed();
    pacer.flush();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), 1);
    EXPECT_FALSE(pacer.waiting());

    state = 2;
    pacer.changed();
    const QList<int> before = shown;
    pacer.cancel();
    drainEvents();
    EXPECT_EQ(shown, before) << "nothing lands after a cancel";
    EXPECT_EQ(FramePacer::waitingOnThread(), 0);
}

}  // namespace
}  // namespace ostrel
