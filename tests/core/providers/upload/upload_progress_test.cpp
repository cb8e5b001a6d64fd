// Upload progress is throttled per key; device lists put this device first.
#include "app/core/providers/device_providers.h"
#include "app/core/providers/upload_providers.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// One notifier serves the whole test and each step builds on what the previous one left for key
// "k", so the order of the calls matters.
TEST(UploadProgress, publishes_the_first_report_each_256_KiB_step_and_the_last) {
    UploadProgressNotifier progress{Ref()};
    QList<qint64> published;
    QObject::connect(&progress, &NotifierBase::changed, [&] {
        published << progress.state().value(QStringLiteral("k")).sent;
    });
    const qint64 kib = 1024, total = 1024 * kib;
    // 100 KiB goes out as the first report; 200 is only 100 past it and is held back; 400 is 300
    // past it and goes out; 500 is again only 100 further.
    for (const qint64 sent : {100 * kib, 200 * kib, 400 * kib, 500 * kib, total}) progress.report(QStringLiteral("k"), sent, total);
    EXPECT_EQ(published, (QList<qint64>{100 * kib, 400 * kib, total}));
    EXPECT_EQ(progress.state().value(QStringLiteral("k")).fraction(), 1.0);
    // A total of zero leaves nothing to divide by, so the result must test false instead of
    // becoming infinity.
    EXPECT_FALSE((UploadProgress{5, 0}.fraction()));
    progress.clear(QStringLiteral("k"));
    EXPECT_TRUE(progress.state().isEmpty());
    progress.report(QStringLiteral("k"), 10, total);
    EXPECT_EQ(published.last(), 10) << "after clear the next report is a first one again";
    EXPECT_EQ(attachmentUploadKey(QStringLiteral("c1"), 2), QStringLiteral("c1#2"));
}

TEST(MyDevices, this_device_first_then_newest_seen) {
    auto item = [](const char* id, std::optional<qint64> seen, bool current) {
        DeviceListItem d;
        d.deviceId = QString::fromLatin1(id);
        d.lastSeenAtMs = seen;
        d.isCurrent = current;
        return d;
    };
    // "me" has the oldest time, 1, and still leads, so the current flag outranks the time; the
    // entry without a time sorts below 10.
    const QList<DeviceListItem> sorted =
        sortMyDevices({item("old", 10, false), item("never", std::nullopt, false), item("me", 1, true), item("new", 99, false)});
    QStringList ids;
    for (const auto& d : sorted) ids << d.deviceId;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("me"), QStringLiteral("new"), QStringLiteral("old"), QStringLiteral("never")}));
}

}  // namespace
}  // namespace ostrel::test
