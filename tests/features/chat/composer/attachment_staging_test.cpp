/*
 * Checks how files and zipped folders reach a chat's attachment draft, and two helpers that guard
 * composer writes and clean up captions. The staging tests put a scripted archiver and a recording
 * snack service into the container, start staging, then read the draft and the messages back.
 * Folder batches are coroutines: some run straight to their end, others are held at a gate so that
 * the order between batches shows. The write guard test uses fake time, so its waiting limit
 * passes at once.
 */
#include "app/core/providers/shell_service_providers.h"
#include "app/features/chat/logic/attachment_staging.h"
#include "app/features/chat/logic/caption_content.h"
#include "app/features/chat/logic/composer_write_guard.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "tests/features/chat/composer/composer_test_support.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QDir>
#include <QHash>

namespace ostrel {
namespace {

using namespace test;

// The prefix tells two groups apart when a test mixes them: files(2, "new") gives new0 and new1
// under /tmp. A count of 0 gives an empty list.
QList<PickedFileHandle> files(int count, const QString& prefix = QStringLiteral("f")) {
    QList<PickedFileHandle> list;
    for (int i = 0; i < count; ++i) list.push_back({"/tmp/" + prefix + QString::number(i), prefix + QString::number(i)});
    return list;
}

/// Packs by script: per folder name a result or a failure; reports progress and can hold a
/// folder open until released.
class ScriptedArchiver final : public FileArchiver {
public:
    // The steps run in a fixed order: note the start, report progress, wait at the gate, then fail
    // or succeed. A held folder therefore already counts as started and has reported progress.
    QCoro::Task<ZipResult> createZip(qint64, const QString& outputPath, const QStringList& sources,
                                     ZipOptions options) override {
        // cleanPath() removes a trailing slash first. Without it "/home/me/photos/" would have an
        // empty file name, and nothing scripted for "photos" would be found.
        const QString name = QFileInfo(QDir::cleanPath(sources.front())).fileName();
        started.push_back(name);
        if (options.onProgress) options.onProgress(1, 4);
        if (held.contains(name)) co_await *held.value(name);
        // Stored exception pointers let each folder fail with its own type. Rethrowing inside the
        // coroutine delivers the exception to whoever awaits the task.
        if (failures.contains(name)) std::rethrow_exception(failures.value(name));
        // A folder with no scripted count reports 0 skipped items, the default that QHash::value()
        // returns.
        co_return ZipResult{outputPath, 10, skippedByName.value(name)};
    }
    QString zipOutputPath(const QString& fileName, const QString& batch, const QString& base) override {
        return base + "/zip_out/" + batch + '/' + fileName;
    }
    QString zipFileNameFor(const QString& name) const override { return name + ".zip"; }
    QString composeChatDownloadName(const QString&, qint64, const QString&, const std::optional<QString>&) const override {
        return {};
    }

    QStringList started;
    QHash<QString, std::exception_ptr> failures;
    QHash<QString, int> skippedByName;
    // The gates belong to the test, which must keep them alive until the tasks waiting on them
    // have finished.
    QHash<QString, Gate*> held;
};

class AttachmentStagingTest : public ComposerPrefsTest {
protected:
    AttachmentStagingTest() {
        // The base constructor has already built a container without these overrides, so it is
        // built again here. Both fakes are ready by then, since member initialisers run before the
        // constructor body.
        restart({appSnackServiceProvider.overrideWithValue(snacks), fileArchiverProvider.overrideWithValue(archiver)});
    }
    QList<PickedFileHandle> staged(const QString& chatId) { return *container->read(chatComposerAttachmentDraftProvider(chatId)); }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& s : snacks->snacks) texts.push_back(s.message);
        return texts;
    }

    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<ScriptedArchiver> archiver = std::make_shared<ScriptedArchiver>();
    QObject pageObject;
    // The object stands for the page's lifetime: once it is destroyed, a batch started for that
    // page stages nothing.
    PageContext page{nullptr, &pageObject};
};

TEST_F(AttachmentStagingTest, staging_stops_at_ten_and_says_so) {
    struct Case {
        int current;
        int incoming;
        int staged;
        bool notice;
    };
    // With 8 staged and 5 incoming there is room for two: new0 and new1 go in, three are left out
    // and the notice shows. A full draft with nothing incoming stays silent, and so does filling
    // it to exactly ten.
    const Case cases[] = {{8, 5, 10, true}, {10, 1, 10, true}, {10, 0, 10, false}, {0, 10, 10, false}, {3, 2, 5, false}};
    int chat = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " staged, " << c.incoming << " incoming");
        const QString chatId = QStringLiteral("c%1").arg(chat++);
        container->set(chatComposerAttachmentDraftProvider(chatId), files(c.current, "old"));
        snacks->snacks.clear();
        stageAttachmentsWithNotice(*container, page, chatId, files(c.incoming, "new"));
        const QList<PickedFileHandle> now = staged(chatId);
        ASSERT_EQ(now.size(), c.staged);
        // Index c.current exists only if at least one incoming file was taken; with ten already
        // staged it would lie past the end.
        if (c.current < 10 && c.incoming > 0) {
            EXPECT_EQ(now[c.current].name, "new0") << "incoming files go last, in order";
        }
        EXPECT_EQ(snackTexts(), c.notice ? QStringList{"Up to 10 attachments per message"} : QStringList{});
    }
}

TEST_F(AttachmentStagingTest, a_folder_batch_stages_each_archive_and_reports_each_failure) {
    archiver->failures.insert("empty", std::make_exception_ptr(ZipRejectedException(ZipRejection::empty, 0)));
    archiver->failures.insert("huge", std::make_exception_ptr(ZipRejectedException(ZipRejection::sourceTooLarge, 0)));
    // A cancelled folder is passed over without a message, which is why "gone" is missing from the
    // expected texts.
    archiver->failures.insert("gone", std::make_exception_ptr(ZipCancelledException()));
    archiver->failures.insert("broken", std::make_exception_ptr(AppException("disk full")));
    // The skipped counts of the whole batch are added up, 2 + 1 = 3, and reported in one message
    // after the failures.
    archiver->skippedByName.insert("photos", 2);
    archiver->skippedByName.insert("notes", 1);

    QList<std::optional<ComposerZipProgress>> progress;
    auto subscription = container->listen(chatComposerZipProgressProvider("c1"),
                                          [&](auto value) { progress.push_back(*value); });
    runTask(zipAndStageFolders(*container, page, "c1",
                               {{"/home/me/photos/", "photos"}, {"/home/me/empty", "empty"}, {"/x/gone", "gone"},
                                {"/x/huge", "huge"}, {"/x/broken", "broken"}, {"/x/notes", "notes"}}));

    QStringList stagedNames;
    for (const auto& file : staged("c1")) stagedNames.push_back(file.name);
    // "notes" comes after four folders that failed, so its archive shows that a failure does not
    // end the batch.
    EXPECT_EQ(stagedNames, (QStringList{"photos.zip", "notes.zip"}));
    EXPECT_EQ(snackTexts(), (QStringList{"“empty” is empty", "“huge” is over 1.0 GB and can't be sent",
                                         "Couldn't compress “broken”", "Skipped 3 items that couldn't be packed"}));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), std::nullopt) << "no progress once the batch is over";
    ASSERT_TRUE(progress.front().has_value());
    EXPECT_EQ(progress.front()->folderName, "photos");
    // The count covers the whole batch of six, including the folders that will fail.
    EXPECT_EQ(progress.front()->batchCount, 6);
    EXPECT_TRUE(staged("c1")[0].path.contains("/zip_out/")) << staged("c1")[0].path.toStdString();
}

TEST_F(AttachmentStagingTest, batches_of_one_chat_wait_for_each_other_and_a_gone_page_ends_quietly) {
    // The first batch's folder stays open until released.
    Gate hold;
    // The gate is a local variable, so the test runs all three tasks to their end before
    // returning.
    archiver->held.insert("first", &hold);

    auto firstPage = std::make_unique<QObject>();
    auto first = zipAndStageFolders(*container, PageContext{nullptr, firstPage.get()}, "c1", {{"/a/first", "first"}});
    auto second = zipAndStageFolders(*container, page, "c1", {{"/a/second", "second"}});
    auto otherChat = zipAndStageFolders(*container, page, "c2", {{"/a/third", "third"}});
    drainEvents();
    EXPECT_EQ(archiver->started, (QStringList{"first", "third"})) << "the second waits; another chat does not";

    // The page goes while its folder is still being packed. Releasing the gate first could let the
    // batch stage its archive before the page is gone.
    firstPage.reset();
    hold.release();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(otherChat));
    // The second batch gets its turn even though the first lost its page, so an abandoned batch
    // does not block the chat's queue.
    EXPECT_EQ(archiver->started, (QStringList{"first", "third", "second"}));
    QStringList stagedNames;
    for (const auto& file : staged("c1")) stagedNames.push_back(file.name);
    EXPECT_EQ(stagedNames, QStringList{"second.zip"}) << "the batch whose page went away stages nothing";
}

TEST(ComposerWriteGuardTest, writes_wait_for_the_input_method_but_not_forever) {
    FakeScheduler scheduler;
    MentionTextEditingController controller(QStringLiteral("ni"));
    int writes = 0;
    writeAfterComposing(controller, scheduler, [&] { ++writes; });
    EXPECT_EQ(writes, 1) << "nothing composing: at once";

    ComposerTextValue composing = controller.value();
    // The range 0 to 2 marks all of "ni" as unfinished input, which makes the next write wait.
    composing.composingStart = 0;
    composing.composingEnd = 2;
    controller.setValue(composing);
    writeAfterComposing(controller, scheduler, [&] { ++writes; });
    EXPECT_EQ(writes, 1);
    // The collapsed value has no composing range, so setting it ends the composition and the
    // waiting write runs within this call.
    controller.setValue(ComposerTextValue::collapsed(QStringLiteral("你"), 1));
    EXPECT_EQ(writes, 2) << "the composition ended";
    // The time limit of the finished wait passes here and must not run the same write again.
    scheduler.advance(composingWaitLimit);
    EXPECT_EQ(writes, 2) << "a write runs once";

    controller.setValue(composing);
    writeAfterComposing(controller, scheduler, [&] { ++writes; });
    // One millisecond before the limit the write is still held; the next step reaches the limit
    // exactly.
    scheduler.advance(composingWaitLimit - std::chrono::milliseconds(1));
    EXPECT_EQ(writes, 2);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(writes, 3) << "an input method that never finishes does not swallow the write";
}

TEST(CaptionContentTest, captions_drop_blank_endings) {
    EXPECT_EQ(CaptionContent::text(QString("  hi  ")).fragments, QList<Fragment>{TextFragment{"hi"}});
    EXPECT_FALSE(CaptionContent::text(std::nullopt).isNotEmpty());
    const MentionFragment alice{"u_a", "Alice"};
    // Blank fragments are removed from the end only, so the space before Alice stays. If nothing
    // but blanks is given, the mentions go too and the caption equals an empty one.
    const CaptionContent composed =
        CaptionContent::composed({TextFragment{" "}, alice, TextFragment{"  "}, TextFragment{""}}, {alice});
    EXPECT_EQ(composed.fragments, (QList<Fragment>{TextFragment{" "}, alice}));
    EXPECT_EQ(composed.mentions, QList<MentionFragment>{alice});
    EXPECT_EQ(CaptionContent::composed({TextFragment{" "}}, {alice}), CaptionContent{});
}

}  // namespace
}  // namespace ostrel
