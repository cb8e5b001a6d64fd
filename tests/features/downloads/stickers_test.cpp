// Sticker suggestions: which images are offered, that a broken one never is, that "Don't ask
// again" holds across a restart, that a second suggestion never replaces the one on screen, and
// that an image saved to the album is marked under the name the downloads folder gave it.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/stickers/sticker_stores.h"
#include "app/features/downloads/data/download_service.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/downloads/logic/sticker_suggestion.h"
#include "app/features/downloads/presentation/shared/collected_stickers.h"
#include "app/features/viewer/logic/image_save_policy.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The format is given explicitly, so a path ending in ".txt" or without a suffix still holds a
// real PNG. The path is returned so that the call can stand as an argument.
QString writePng(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(200, 80, 40));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

/// One process: the preferences file, the collected-sticker store and the suggestion.
struct Process {
    // Preferences is given a reference to this scheduler, so the scheduler is declared first and
    // destroyed after it.
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> prefs;
    std::unique_ptr<ProviderContainer> container;
    int raised = 0;

    explicit Process(const QString& prefsPath, std::vector<Override> extra = {}) {
        prefs = std::make_shared<Preferences>(prefsPath, *scheduler);
        std::vector<Override> overrides{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            preferencesStoreProvider.overrideWithValue(prefs),
            collectedStickerMarksAccessProvider.overrideWith([](Ref& ref) {
                // The callbacks look the store up in the container on every call, so a mark made
                // later is seen by the next check.
                ProviderContainer* c = &ref.container();
                return CollectedStickerMarks{
                    .isMarked = [c](const QString& n) { return c->read(collectedStickerMarksProvider).isMarked(n); },
                    .mark = [c](const QString& n) { c->read(collectedStickerMarksProvider).mark(n); }};
            })};
        // Callers add the providers that only their test needs, here the downloads service and
        // list for the album test.
        for (Override& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Only changes that leave a suggestion in place are counted. Clearing one also fires
        // changed but does not add to raised.
        QObject::connect(&suggestions(), &NotifierBase::changed, [this] {
            if (suggestions().state()) ++raised;
        });
    }
    StickerSuggestionNotifier& suggestions() { return container->read(stickerSuggestionProvider); }
    // Returns a copy of the file name, so a test can keep it after the suggestion has been
    // cleared.
    std::optional<QString> suggested() {
        const auto& s = suggestions().state();
        return s ? std::optional<QString>(s->fileName) : std::nullopt;
    }
};

TEST(StickerSuggestion, small_squarish_or_animated_images_are_offered_and_broken_ones_never) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int width;
        int height;
        bool offered;
    };
    // The rows sit on both sides of the limits: 512 × 256 passes and one more pixel of width does
    // not, 2:1 passes lying or standing, and 3:1 fails although the picture is small.
    const Case cases[] = {
        {"wide.png", 512, 256, true},   {"too-wide.png", 513, 256, false}, {"banner.png", 300, 100, false},
        {"two-to-one.png", 200, 100, true}, {"tall.png", 100, 200, true},  {"tiny.png", 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each picture gets a process of its own, because a suggestion still pending from the row
        // before would block the next one.
        Process p(dir.filePath("prefs.json"));
        runTask(p.suggestions().evaluateFile(c.name, writePng(dir.filePath(c.name), c.width, c.height)));
        EXPECT_EQ(p.suggested().has_value(), c.offered);
    }

    // More than one frame outweighs both size and shape. A picture of 0 × 0 is small enough but
    // still refused, so unreadable dimensions do not count as a match.
    EXPECT_TRUE(looksLikeSticker({.width = 1920, .height = 1080, .frames = 12})) << "an animated picture at any size";
    EXPECT_FALSE(looksLikeSticker({.width = 0, .height = 0, .frames = 1}));

    // The header of a cut PNG still reads 200 × 200; its pixels do not.
    QFile whole(writePng(dir.filePath("cut.png"), 200, 200));
    ASSERT_TRUE(whole.open(QIODevice::ReadWrite));
    // Half the file keeps the header at the front and loses part of the pixel data, so a check
    // that reads only the dimensions would accept it.
    ASSERT_TRUE(whole.resize(whole.size() / 2));
    whole.close();
    Process cut(dir.filePath("prefs.json"));
    runTask(cut.suggestions().evaluateFile("cut.png", dir.filePath("cut.png")));
    EXPECT_FALSE(cut.suggested());
    // Not an image by name, or already collected: not even read.
    runTask(cut.suggestions().evaluateFile("notes.txt", writePng(dir.filePath("notes.txt"), 64, 64)));
    // "wide.png" was offered in the loop above, so the mark alone explains why it is refused now.
    cut.container->read(collectedStickerMarksProvider).mark("wide.png");
    runTask(cut.suggestions().evaluateFile("wide.png", dir.filePath("wide.png")));
    EXPECT_FALSE(cut.suggested());
}

TEST(StickerSuggestion, a_second_suggestion_never_replaces_the_pending_one) {
    QTemporaryDir dir;
    Process p(dir.filePath("prefs.json"));
    writePng(dir.filePath("a.png"), 64, 64);
    writePng(dir.filePath("b.png"), 64, 64);
    // Both pass the pending test before either has decoded its picture.
    runTask([&]() -> QCoro::Task<void> {
        // Both tasks start when they are called, before either is awaited, which is what lets the
        // two evaluations overlap.
        auto first = p.suggestions().evaluateFile("a.png", dir.filePath("a.png"));
        auto second = p.suggestions().evaluateFile("b.png", dir.filePath("b.png"));
        co_await std::move(first);
        co_await std::move(second);
    }());
    // A second suggestion replacing the first would fire changed again with a suggestion in place
    // and make this 2.
    EXPECT_EQ(p.raised, 1) << "the prompt on screen answers the suggestion it was raised for";
    // Which of the two finishes first is left open, so the test asks for the name and compares the
    // mark with that.
    const std::optional<QString> shown = p.suggested();
    ASSERT_TRUE(shown);

    runTask(p.suggestions().accept());
    EXPECT_FALSE(p.suggested());
    EXPECT_EQ(p.container->read(collectedStickerMarksProvider).state(), QStringList{*shown});
    // The first accept cleared the suggestion, so this one has nothing to work on and must not
    // mark again.
    runTask(p.suggestions().accept());
    EXPECT_EQ(p.container->read(collectedStickerMarksProvider).state().size(), 1) << "nothing pending, nothing marked";
}

TEST(StickerSuggestion, dont_ask_again_holds_after_a_restart) {
    QTemporaryDir dir;
    const QString picture = writePng(dir.filePath("cat.png"), 128, 128);
    {
        Process p(dir.filePath("prefs.json"));
        runTask(p.suggestions().evaluateFile("cat.png", picture));
        ASSERT_TRUE(p.suggested());
        p.suggestions().disableForever();
        EXPECT_FALSE(p.suggested());
        // The choice has to be on disk before this process ends. Asserting on the flush keeps a
        // failed write from looking like a setting that was not honoured.
        ASSERT_TRUE(p.prefs->flush());
    }
    // Only the preferences file connects this process with the first, which was destroyed at the
    // end of the block above.
    Process restarted(dir.filePath("prefs.json"));
    runTask(restarted.suggestions().evaluateFile("cat.png", picture));
    EXPECT_FALSE(restarted.suggested());
    // Checking the counter as well rules out a suggestion that was raised and withdrawn again.
    EXPECT_EQ(restarted.raised, 0);
}

TEST(StickerSuggestion, an_album_save_accepted_is_imported_and_marked_under_the_folders_name) {
    QTemporaryDir dir;
    const QString downloadsDir = dir.filePath("Downloads/Ostrel");
    // The path is captured by value, so the service does not depend on the local variable.
    auto service = std::make_shared<DownloadService>(
        DownloadService::Dependencies{.defaultDir = [downloadsDir] { return downloadsDir; }, .tempDir = dir.filePath("cache")});
    auto scheduler = std::make_shared<QtScheduler>();
    Process p(dir.filePath("prefs.json"),
              {downloadServiceProvider.overrideWithValue(service),
               downloadsProvider.overrideWith([service, scheduler](Ref& ref) {
                   return std::make_unique<DownloadsNotifier>(ref, service, scheduler, nullptr);
               })});
    ASSERT_TRUE(QDir().mkpath(downloadsDir));
    // This picture occupies the name "cat.png" in the downloads folder, so the later import has to
    // become "cat (1).png".
    writePng(QDir(downloadsDir).filePath("cat.png"), 10, 10);
    DownloadsNotifier& downloads = p.container->read(downloadsProvider);
    runTask(downloads.refresh());

    // The cached file has no suffix, so the name that decides whether this is an image has to be
    // the one passed to saveImagePerPolicy.
    const QString cached = writePng(dir.filePath("cache-cat"), 96, 96);
    ImageSaveDeps deps{.downloads = &downloads,
                       .picturesDir = dir.filePath("Pictures"),
                       .cachedFile = [cached](QString) -> QCoro::Task<QString> { co_return cached; },
                       .stickerSuggestion = &p.suggestions()};
    EXPECT_EQ(runTask(saveImagePerPolicy(ImageSavePolicy::album, deps, "cat.png", "https://f.test/cat")),
              ImageSaveOutcome::album);
    // The save returns its outcome before the suggestion has to be there, so the test runs the
    // event loop until it appears.
    ASSERT_TRUE(waitUntil([&] { return p.suggested().has_value(); }));
    // The one file is the picture put there above. The album save on its own adds nothing to the
    // downloads folder.
    EXPECT_EQ(QDir(downloadsDir).entryList(QDir::Files).size(), 1) << "nothing lands before the answer";

    runTask(p.suggestions().accept());
    // The mark has to carry the name given by the import. Under the suggested "cat.png" it would
    // point at the unrelated picture that was there first.
    EXPECT_EQ(p.container->read(collectedStickerMarksProvider).state(), QStringList{"cat (1).png"});
    EXPECT_TRUE(QFileInfo::exists(QDir(downloadsDir).filePath("cat (1).png")));
    const QList<DownloadItem> collected = *p.container->read(collectedStickersProvider);
    ASSERT_EQ(collected.size(), 1);
    EXPECT_EQ(collected[0].fileName, "cat (1).png");
}

TEST(CollectedStickers, only_finished_images_under_collected_names_in_the_chosen_order) {
    // The paths do not exist. The functions under test decide by name and status alone, so no
    // files are needed.
    const auto file = [](const QString& name, DownloadStatus status = DownloadStatus::completed) {
        return DownloadItem{.id = "/d/" + name, .fileName = name, .localPath = "/d/" + name, .status = status};
    };
    // The names stand in the order they were marked, oldest first. "doc.pdf" and "c.png" are
    // listed on purpose, so that their refusal below comes from the type and the status.
    const QStringList names{"b.png", "Zebra.png", "apple.png", "doc.pdf", "c.png"};
    EXPECT_TRUE(isCollectedSticker(file("b.png"), names));
    EXPECT_FALSE(isCollectedSticker(file("doc.pdf"), names)) << "not an image";
    EXPECT_FALSE(isCollectedSticker(file("x.png"), names)) << "not collected";
    EXPECT_FALSE(isCollectedSticker(file("c.png", DownloadStatus::downloading), names)) << "still downloading";

    const QList<DownloadItem> items{file("apple.png"), file("b.png"), file("Zebra.png"), file("stray.png")};
    const auto namesOf = [](const QList<DownloadItem>& list) {
        QStringList out;
        for (const DownloadItem& i : list) out.append(i.fileName);
        return out;
    };
    // Marking order is b, Zebra, apple, so newest first gives apple, Zebra, b. "stray.png" has no
    // place in that order and goes to the end.
    EXPECT_EQ(namesOf(sortCollectedStickers(items, StickerSortMode::added, names)),
              (QStringList{"apple.png", "Zebra.png", "b.png", "stray.png"}))
        << "the last marked first; a name not in the set last";
    // The order ignores case: by character code the capital Z would put "Zebra.png" first.
    EXPECT_EQ(namesOf(sortCollectedStickers(items, StickerSortMode::filename, names)),
              (QStringList{"apple.png", "b.png", "stray.png", "Zebra.png"}));
}

}  // namespace
}  // namespace ostrel::test
