// The two persisted layout sizes: clamping, what is stored and when, and what a new start reads
// back; and the list column's handle dragging the stored width.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/shell/desktop_layout_prefs.h"
#include "app/core/shell/desktop_panes.h"
#include "app/core/widgets/resize_handles.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// One preferences file shared by successive starts of the app.
struct LayoutPrefsFixture {
    // The folder lives as long as the fixture, so every open() within one test works on the same
    // file; a new fixture starts with no stored sizes.
    QTemporaryDir dir;
    FakeScheduler scheduler;

    // Each call builds a new Preferences from the file, so it sees what an earlier one has written
    // to disk and not what that one still holds in memory.
    std::shared_ptr<Preferences> open() {
        return std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), scheduler);
    }
    // One container stands for one run of the app: its notifiers start without state and take
    // their first value from the preferences passed in.
    static std::unique_ptr<ProviderContainer> start(std::shared_ptr<Preferences> preferences) {
        return std::make_unique<ProviderContainer>(
            std::vector<Override>{preferencesStoreProvider.overrideWithValue(std::move(preferences))});
    }
};

TEST(DesktopChatListWidth, reads_back_clamped_and_stores_only_changes) {
    struct Case {
        std::optional<double> stored;
        double shown;
    };
    // Without a stored value the width is 320. The allowed range is 240 to 480, so 1000 shows as
    // 480 and 100 as 240, while 300.5 lies inside and keeps its fraction.
    const Case cases[] = {{std::nullopt, 320}, {1000, 480}, {100, 240}, {300.5, 300.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(-1));
        LayoutPrefsFixture fixture;
        auto preferences = fixture.open();
        // Written straight to the preferences, past the notifier that would clamp it, so an
        // out-of-range value really is in the store and has to be corrected on reading.
        if (c.stored) preferences->setDouble(DesktopChatListWidth::key, *c.stored);
        auto container = LayoutPrefsFixture::start(preferences);
        EXPECT_EQ(container->read(desktopChatListWidthProvider).state(), c.shown);
    }

    LayoutPrefsFixture fixture;
    {
        auto preferences = fixture.open();
        auto container = LayoutPrefsFixture::start(preferences);
        DesktopChatListWidth& width = container->read(desktopChatListWidthProvider);
        QSignalSpy writes(preferences.get(), &Preferences::changed);
        QSignalSpy changes(&width, &NotifierBase::changed);
        // The start is 320. 100 clamps to 240 and is stored; 200 clamps to 240 again and is not;
        // 999 clamps to 480 and 400 is taken as given. Four calls therefore make three writes.
        width.set(100);
        EXPECT_EQ(width.state(), 240);
        width.set(200);
        EXPECT_EQ(changes.count(), 1) << "a value clamped to the current width changes nothing";
        EXPECT_EQ(writes.count(), 1);
        width.set(999);
        EXPECT_EQ(width.state(), 480);
        width.set(400);
        EXPECT_EQ(writes.count(), 3);
        // Puts the values on disk now, without advancing the fake scheduler. The restart below
        // reads the file afresh and would otherwise depend on when a save happens to run.
        ASSERT_TRUE(preferences->flush());
    }
    auto restarted = LayoutPrefsFixture::start(fixture.open());
    EXPECT_EQ(restarted->read(desktopChatListWidthProvider).state(), 400) << "the next start uses the last width";
}

// An empty state means that no height was chosen and the composer sizes itself. Chosen heights are
// held between 64 and 300, so 20 becomes 64 and 1000 becomes 300.
TEST(DesktopInputBarHeight, set_clamps_and_reset_returns_to_the_composers_own_height) {
    LayoutPrefsFixture fixture;
    auto preferences = fixture.open();
    {
        auto container = LayoutPrefsFixture::start(preferences);
        DesktopInputBarHeight& height = container->read(desktopInputBarHeightProvider);
        EXPECT_EQ(height.state(), std::nullopt);
        QSignalSpy changes(&height, &NotifierBase::changed);
        height.reset();
        EXPECT_EQ(changes.count(), 0) << "nothing to reset";

        height.set(20);
        EXPECT_EQ(height.state(), 64.0);
        EXPECT_EQ(preferences->getDouble(DesktopInputBarHeight::key), 64.0);
        height.set(1000);
        EXPECT_EQ(height.state(), 300.0);
    }
    // This start shares the Preferences object with the last one, so no flush is needed. The
    // container is a temporary that lasts until the end of the statement, long enough for the
    // state to be compared.
    EXPECT_EQ(LayoutPrefsFixture::start(preferences)->read(desktopInputBarHeightProvider).state(), 300.0);

    auto container = LayoutPrefsFixture::start(preferences);
    DesktopInputBarHeight& height = container->read(desktopInputBarHeightProvider);
    // Reset removes the key instead of storing some default, so that later starts also find
    // nothing and leave the height to the composer.
    height.reset();
    EXPECT_EQ(height.state(), std::nullopt);
    EXPECT_FALSE(preferences->contains(DesktopInputBarHeight::key));
}

/// Drags `handle` through global x positions at one height; the handle moves as the column grows,
/// so each point is taken relative to where the handle is at that moment.
void dragHandleThrough(QWidget* handle, const QList<int>& globalXs) {
    const int y = handle->mapToGlobal(QPoint(0, 100)).y();
    // Converts at the moment of each call. Positions worked out in advance would be off by as much
    // as the column had grown since.
    const auto local = [handle, y](int x) { return handle->mapFromGlobal(QPoint(x, y)); };
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, local(globalXs.front()));
    for (int x : globalXs.mid(1)) QTest::mouseMove(handle, local(x));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, local(globalXs.back()));
}

TEST(ListDetailSplit, the_handle_sits_at_the_columns_edge_and_drags_its_stored_width) {
    LayoutPrefsFixture fixture;
    auto preferences = fixture.open();
    auto container = LayoutPrefsFixture::start(preferences);
    ListDetailSplit split(*container, QStringLiteral("Chat"), {}, new QLabel(QStringLiteral("detail")));
    split.resize(1000, 600);
    split.show();
    EXPECT_EQ(split.listColumn()->width(), 320);
    // The detail fills the rest of the window, 1000 - 320 = 680, and the handle lies over its left
    // edge, taking no width of its own.
    EXPECT_EQ(split.detail()->geometry(), QRect(320, 0, 680, 600));
    EXPECT_EQ(split.handle()->geometry(), QRect(320, 0, ListDetailSplit::kHandleWidth, 600));

    // The global x of a point three pixels inside the handle, so the press surely hits it.
    const int edge = split.handle()->mapToGlobal(QPoint(3, 0)).x();
    // The first move past the drag threshold starts the drag; the rest move the edge.
    dragHandleThrough(split.handle(), {edge, edge + 10, edge + 60});
    // The width grows by the distance after the drag has started, from edge + 10 to edge + 60: 320
    // + 50 = 370. The ten pixels that crossed the threshold do not count.
    EXPECT_EQ(container->read(desktopChatListWidthProvider).state(), 370);
    EXPECT_EQ(split.listColumn()->width(), 370);
    EXPECT_EQ(split.handle()->x(), 370);

    // The column grew by 50, so the same grip point is now at edge + 50. From edge + 60 to edge -
    // 400 is 460 pixels to the left, which would give 370 - 460 = -90, and the width stops at 240.
    dragHandleThrough(split.handle(), {edge + 50, edge + 60, edge - 400});
    EXPECT_EQ(container->read(desktopChatListWidthProvider).state(), 240) << "past the minimum the column stops";
    EXPECT_EQ(preferences->getDouble(DesktopChatListWidth::key), 240.0);
}

}  // namespace
}  // namespace ostrel
