// The export and restore controllers: the busy rule shared with history sync, what reset and
// cancel do to a running task, where the zip lands and under which name, the work folders left
// behind (none), and how a finished task leaves the activity list while its page keeps the result.
#include "tests/features/chat_archive/tasks/archive_tasks_fixture.h"

#include "app/features/downloads/logic/downloads_unseen_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "tests/support/ui_helpers.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// Starts an export; a start that goes ahead is followed until the exporter runs (the downloads
/// folder is listed on a worker first) or the task ended. A refused start ends at once.
void startExport(ArchiveTasksFixture& f, QList<ArchiveChatSource> sources, qint64 offered) {
    // Compared rather than reset: a fixture may already have run an export, so only a rise above
    // this count shows that the new start reached the exporter.
    const int before = f.script.exports;
    // A QCoro task runs at once up to its first suspension, so a start refused straight away is
    // already finished when this call returns.
    QCoro::Task<void> starting = f.exporter().start(std::move(sources), offered);
    const bool underway = !starting.isReady();
    fireAndForget(std::move(starting), QStringLiteral("test.export"));
    // Skipped for a refused start: with another export running, the count would not rise and the
    // phase would stay running, so the wait could only time out.
    if (underway)
        EXPECT_TRUE(waitUntil([&] { return f.script.exports > before || f.exportState().phase != ArchiveTaskPhase::running; }));
    f.settle();
}

// Starts a restore from two entries of 4 messages each, c-1 and c-2, of which chatIds chooses. A
// start that goes ahead is followed until the importer runs or the task ended, as in startExport.
void startImport(ArchiveTasksFixture& f, QSet<QString> chatIds) {
    QList<ArchiveConversationEntry> entries;
    for (const char* id : {"c-1", "c-2"}) {
        ArchiveConversationEntry entry;
        entry.chatId = QString::fromLatin1(id);
        entry.messageCount = 4;
        entries.append(entry);
    }
    const int before = f.script.imports;
    QCoro::Task<void> starting = f.importer().start(std::move(chatIds), entries, f.dir.filePath("a.zip"));
    const bool underway = !starting.isReady();
    fireAndForget(std::move(starting), QStringLiteral("test.import"));
    if (underway)
        EXPECT_TRUE(waitUntil([&] { return f.script.imports > before || f.importState().phase != ArchiveTaskPhase::running; }));
    f.settle();
}

const QList<ArchiveChatSource> kTwoChats{chatSource("c-1", "Ada"), chatSource("c-2", "Bob")};

// Each case arranges a state on a fresh fixture, then tries an export and, if that was refused, a
// restore. A refusal has to show twice: the run counter stays put and the state equals the one
// taken before.
TEST(ArchiveControllers, no_task_starts_while_another_is_waiting_or_running) {
    struct Case {
        const char* name;
        std::function<void(ArchiveTasksFixture&)> arrange;
        bool exportRefused;
        bool importRefused;
    };
    const Case cases[] = {
        {"history sync waiting",
         [](ArchiveTasksFixture& f) {
             runTask(f.container->read(historySyncControllerProvider).beginRequest("dev-b", "dev-a"));
         },
         true, true},
        {"restore running behind a failed history sync",
         [](ArchiveTasksFixture& f) {
             // The restore has to come first: the case above shows that a waiting sync would
             // refuse it. The clock is not advanced here, so the restore is still running once the
             // sync has failed.
             startImport(f, {"c-1"});
             HistorySyncController& history = f.container->read(historySyncControllerProvider);
             runTask(history.beginRequest("dev-b", "dev-a"));
             history.onDone({0, HistorySyncEndReason::error, QStringLiteral("gone")});
         },
         true, true},
        {"export running behind a finished history sync",
         [](ArchiveTasksFixture& f) {
             // The sync is ended before the export starts, otherwise its waiting would refuse the
             // export and the case would test nothing new.
             HistorySyncController& history = f.container->read(historySyncControllerProvider);
             runTask(history.beginRequest("dev-b", "dev-a"));
             history.onDone({3, HistorySyncEndReason::complete, std::nullopt});
             startExport(f, {chatSource("c-9", "Zed")}, 1);
         },
         true, true},
        {"history sync failed, nothing else", [](ArchiveTasksFixture& f) {
             // The same failed sync as in the restore case but with no task behind it, which pins
             // the refusal there on the restore and not on the failure.
             HistorySyncController& history = f.container->read(historySyncControllerProvider);
             runTask(history.beginRequest("dev-b", "dev-a"));
             history.onDone({0, HistorySyncEndReason::error, QStringLiteral("gone")});
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveTasksFixture f;
        c.arrange(f);
        // Taken after arrange, which may itself have run a task: the third case arrives here with
        // exports at 1, so the checks below compare differences.
        const int exportsBefore = f.script.exports;
        const int importsBefore = f.script.imports;
        const ArchiveTaskState exportBefore = f.exportState();
        const ArchiveTaskState importBefore = f.importState();

        startExport(f, kTwoChats, 2);
        EXPECT_EQ(f.script.exports - exportsBefore, c.exportRefused ? 0 : 1);
        if (c.exportRefused) EXPECT_EQ(f.exportState(), exportBefore) << "a refused start changes nothing";
        // An export that went ahead is now running and would itself refuse a restore, so the
        // second half tells something about the arranged state only after a refusal.
        if (!c.exportRefused) continue;
        startImport(f, {"c-1", "c-2"});
        EXPECT_EQ(f.script.imports - importsBefore, c.importRefused ? 0 : 1);
        if (c.importRefused) EXPECT_EQ(f.importState(), importBefore);
    }
}

// Walks one export through its scripted steps: text at the start, media after one second, finished
// after two. The test moves the script's clock by hand, which lets the fade-out be checked to the
// millisecond.
TEST(ArchiveControllers, export_lands_the_zip_then_leaves_the_activity_list_after_the_fade_out) {
    ArchiveTasksFixture f;
    // Read before the start and compared with the manifest after 2 s have been advanced, so the
    // stamp has to be the time the export began, not the time it ended.
    const qint64 startedAt = f.script.scheduler->nowMs();
    startExport(f, kTwoChats, 5);
    ASSERT_EQ(f.exportState().phase, ArchiveTaskPhase::running);
    EXPECT_EQ(f.exportState().exportPhase, ArchiveExportPhase::text);
    EXPECT_EQ(f.exportState().currentTitle, "Ada");
    // In the text phase the total counts chats. In the media phase below it is 7, and the finished
    // state goes back to 2 of 2.
    EXPECT_EQ(f.exportState().total, 2);
    startExport(f, {chatSource("c-3", "Cy")}, 5);
    EXPECT_EQ(f.script.exports, 1) << "a second start while running does nothing";

    f.script.scheduler->advance(1s);
    EXPECT_EQ(f.exportState().exportPhase, ArchiveExportPhase::media);
    EXPECT_EQ(f.exportState().done, 6);
    EXPECT_EQ(f.exportState().total, 7);
    ASSERT_TRUE(f.exportState().progress());
    // Plain division would give 6 / 7, about 0.86. The bounds do not fix the exact weighting, only
    // that the bar is well past its start and not yet full.
    EXPECT_GT(*f.exportState().progress(), 0.3);
    EXPECT_LT(*f.exportState().progress(), 0.95);

    f.script.scheduler->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return f.exportState().phase == ArchiveTaskPhase::done; }));
    const ArchiveTaskState done = f.exportState();
    EXPECT_EQ(done.done, 2);
    EXPECT_EQ(done.total, 2);
    ASSERT_TRUE(done.exportOutcome);
    EXPECT_EQ(done.exportOutcome->manifest.mediaExpired, 2);
    EXPECT_EQ(done.exportOutcome->manifest.exportedAt, startedAt) << "exported at the app clock's time";
    ASSERT_TRUE(done.landedPath);
    EXPECT_EQ(QFileInfo(*done.landedPath).absolutePath(), QFileInfo(f.downloadsFolder()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(*done.landedPath).fileName().startsWith("ostrel-archive-2chats-7f3a-")) << done.landedPath->toStdString();
    // Compares the whole list, so a partial or second file left in the downloads folder fails the
    // test too.
    EXPECT_EQ(f.landedFiles(), QStringList{QFileInfo(*done.landedPath).fileName()});
    EXPECT_TRUE(f.container->read(downloadsUnseenProvider).state()) << "the landed archive counts as unseen";
    EXPECT_FALSE(QFileInfo::exists(f.script.stagingFolder));
    EXPECT_FALSE(QFileInfo::exists(f.script.outputPath)) << "the staged zip is gone once it landed";

    EXPECT_EQ(f.listedKinds(), QList<SyncActivityKind>{SyncActivityKind::archiveExport});
    // The clock has not been advanced since the task finished, so the delay counts from here:
    // still listed 1 ms before its end, gone exactly at it.
    f.script.scheduler->advance(ChatArchiveExportController::fadeOutDelay - 1ms);
    EXPECT_EQ(f.listedKinds(), QList<SyncActivityKind>{SyncActivityKind::archiveExport});
    f.script.scheduler->advance(1ms);
    EXPECT_TRUE(f.listedKinds().isEmpty()) << "the finished export leaves the activity list";
    EXPECT_EQ(f.exportState().phase, ArchiveTaskPhase::done) << "the page keeps its done view";
    EXPECT_EQ(f.exportState().landedPath, done.landedPath);

    f.exporter().reset();
    EXPECT_EQ(f.exportState(), ArchiveTaskState::idleState());
}

TEST(ArchiveControllers, a_single_chat_lands_under_its_title) {
    ArchiveTasksFixture f;
    startExport(f, {chatSource("c-1", "Ada")}, 5);
    f.script.scheduler->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return f.exportState().phase == ArchiveTaskPhase::done; }));
    ASSERT_TRUE(f.exportState().landedPath);
    EXPECT_TRUE(QFileInfo(*f.exportState().landedPath).fileName().startsWith("Chat history with Ada_"))
        << f.exportState().landedPath->toStdString();
}

TEST(ArchiveControllers, reset_waits_for_a_running_export_and_cancel_lands_nothing) {
    ArchiveTasksFixture f;
    startExport(f, kTwoChats, 2);
    const ArchiveTaskState running = f.exportState();
    f.exporter().reset();
    EXPECT_EQ(f.exportState(), running) << "reset is ignored while running";

    // Cancel only leaves a request. The running export notices it at its next scripted step, which
    // needs the clock to move, hence the unchanged state until the advance.
    f.exporter().cancel();
    EXPECT_EQ(f.exportState(), running) << "nothing changes until the task notices";
    f.script.scheduler->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return f.exportState().phase == ArchiveTaskPhase::cancelled; }));
    // The whole state is compared, so no title, count or path of the stopped run may remain.
    EXPECT_EQ(f.exportState(), ArchiveTaskState::cancelledState());
    EXPECT_TRUE(f.landedFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.script.stagingFolder));
    EXPECT_FALSE(f.container->read(downloadsUnseenProvider).state());
    // No fade-out is advanced first: unlike a finished export, a cancelled one is off the list
    // without that delay.
    EXPECT_TRUE(f.listedKinds().isEmpty());

    startExport(f, kTwoChats, 2);
    EXPECT_EQ(f.script.exports, 2) << "a cancelled task may start again";
}

// Two ways to fail, each on its own fixture: in the exporter after it started, and before it is
// ever called.
TEST(ArchiveControllers, failures_end_in_the_error_phase_with_their_text) {
    {
        ArchiveTasksFixture f;
        f.script.exportFailure = QStringLiteral("disk full");
        startExport(f, kTwoChats, 2);
        f.script.scheduler->advance(2s);
        ASSERT_TRUE(waitUntil([&] { return f.exportState().phase == ArchiveTaskPhase::error; }, 2s)) << int(f.exportState().phase) << " " << f.exportState().errorMessage.value_or("-").toStdString();
        EXPECT_EQ(f.exportState().errorMessage, "disk full");
        EXPECT_FALSE(QFileInfo::exists(f.script.stagingFolder));
        EXPECT_TRUE(f.landedFiles().isEmpty());
        EXPECT_FALSE(*f.container->read(syncBusyKindProvider)) << "a failed task is listed but not busy";
    }
    {
        // Without a session the start itself ends in the error phase; the count of 0 shows that
        // the exporter was not reached.
        ArchiveTasksFixture f({}, false);
        startExport(f, kTwoChats, 2);
        EXPECT_EQ(f.exportState().phase, ArchiveTaskPhase::error);
        EXPECT_EQ(f.exportState().errorMessage, "no-session");
        EXPECT_EQ(f.script.exports, 0);
    }
}

TEST(ArchiveControllers, restore_counts_restored_messages_and_cleans_its_folder) {
    ArchiveTasksFixture f;
    startImport(f, {"c-2"});
    ASSERT_EQ(f.importState().phase, ArchiveTaskPhase::running);
    // Two entries of 4 messages are offered, 8 in all, but only c-2 is chosen, which leaves 4.
    EXPECT_EQ(f.importState().total, 4) << "only the chosen chat's messages are expected";
    EXPECT_EQ(f.importState().done, 1);
    f.importer().reset();
    EXPECT_EQ(f.importState().phase, ArchiveTaskPhase::running);

    f.script.scheduler->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return f.importState().phase == ArchiveTaskPhase::done; }));
    ASSERT_TRUE(f.importState().importOutcome);
    EXPECT_EQ(f.importState().importOutcome->imported, 4);
    EXPECT_EQ(f.importState().done, 4);
    EXPECT_FALSE(QFileInfo::exists(f.script.extractionFolder));
    f.script.scheduler->advance(ChatArchiveImportController::fadeOutDelay);
    // The finished restore is taken off the list by this flag in its state, set once the whole
    // delay has passed.
    EXPECT_TRUE(f.importState().activityHidden);
    EXPECT_TRUE(f.listedKinds().isEmpty());
}

}  // namespace
}  // namespace ostrel::test
