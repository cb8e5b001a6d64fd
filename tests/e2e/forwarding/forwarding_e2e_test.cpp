// Forwards through the real send pipeline against the stand-in service over loopback: files on
// disk and on the service reach every chosen chat, limits refuse oversized downloads, and nothing
// of a forward stays in the temporary folder.
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/chat/logic/forward_confirm_dialog.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/features/chat/logic/forward_targets.h"
#include "app/features/chat/presentation/media/attach_confirm_dialog.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"
#include "tests/e2e/encryption/encrypted_device.h"
#include "tests/e2e/sending/sending_device.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/temp_roots.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QUrl>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// Chooses the offered entries whose ids are listed, and remembers what was offered.
class ChoosingPicker final : public ContactPicker {
public:
    // Completes without suspending, so a forward carries straight on. Ids come back in the order
    // they were offered, not in the order of `choose`, and a listed id that was not offered is
    // silently left out.
    QCoro::Task<std::optional<QStringList>> pick(PageContext, const QList<PickerEntry>& entries, const QString&,
                                                 const QString&, const QString&, bool) override {
        // Recorded before anything is chosen, so a test can check the offer even when it picks
        // nothing.
        offered = entries;
        QStringList ids;
        for (const PickerEntry& e : entries) {
            if (choose.contains(e.id)) ids.append(e.id);
        }
        // With an empty `choose` this returns an empty list inside the optional, not
        // `std::nullopt`; the forward has to treat that as a cancelled pick.
        co_return ids;
    }
    // Set by the test before it starts a forward, and it stays in force for later forwards until
    // it is changed.
    QStringList choose;
    // Overwritten on each call. A test that wants to prove the picker was not asked has to clear
    // it first.
    QList<PickerEntry> offered;
};

/// Keeps every file and adds no caption.
class KeepAllDialog final : public ForwardConfirmDialog {
public:
    // Answers at once in place of a user. Kept paths follow the order of `files`, and what was
    // shown is stored so that the test can check it after the forward has ended.
    QCoro::Task<std::optional<ForwardConfirmResult>> confirmForwardAttachments(QWidget*, QList<ForwardConfirmFile> files,
                                                                               QString seed,
                                                                               std::optional<QString>) override {
        offered = files;
        seedCaption = seed;
        ForwardConfirmResult result;
        for (const auto& f : files) {
            // Any name ends with an empty suffix, so without the `isEmpty` check the default
            // `dropSuffix` would drop all files. A dropped file also skips the reading and the
            // on-disk check below.
            if (f.name.endsWith(dropSuffix) && !dropSuffix.isEmpty()) continue;
            result.keptPaths.append(f.path);
            // The record has to be read while the dialog is open, because the tests expect its
            // temporary file to be gone once the forward returns. If several `.md` files are kept,
            // the last one readable wins.
            if (f.name.endsWith(QLatin1String(".md"))) {
                QFile doc(f.path);
                if (doc.open(QIODevice::ReadOnly)) document = QString::fromUtf8(doc.readAll());
            }
            // What the dialog shows must still be on disk while it is open.
            allOnDisk = allOnDisk && QFile::exists(f.path);
        }
        co_return result;
    }
    // Holds all files shown, including those that `dropSuffix` then removes from the result.
    QList<ForwardConfirmFile> offered;
    QString seedCaption;
    // Turns false at the first kept file that is missing and stays false for the rest of the test,
    // across several forwards.
    bool allOnDisk = true;
    /// Files whose name ends so are removed by the "user".
    QString dropSuffix;
    // Content of the kept `.md` file. A later call that keeps none leaves the earlier text in
    // place.
    QString document;
};

// Names the `fwd_*` files and folders directly under the forward's temporary root. The list is
// also empty when that root does not exist, so a forward that needed no temporary folder passes
// the same check.
QStringList leftovers() {
    return QDir(forwardTempRoot()).entryList({QStringLiteral("fwd_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Returns null for a message without media. The pointer leads into the message's own fragments, so
// it is valid only while that message lives and its fragments are not replaced; callers that keep
// the result copy it.
const MediaFragment* firstMediaOf(const Message& m) {
    for (const Fragment& f : m.fragments) {
        if (const auto* media = f.as<MediaFragment>()) return media;
    }
    return nullptr;
}

// Device a forwards, while b, c and d each share one direct chat with it and act as receivers.
// Snacks, picker, loader and, by default, the confirmation dialog are replaced on device a alone;
// sending and receiving run through the devices and the service.
class ForwardingE2e : public ::testing::Test {
protected:
    // The order matters: the chats exist before a loads its chat list, the overrides are in place
    // before the devices start, and the timelines are seeded before a test counts messages in
    // them.
    void SetUp() override {
        chatB = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
        chatC = fixture.service().realtime().ensureDirectChat(a.userId, c.userId);
        chatD = fixture.service().realtime().ensureDirectChat(a.userId, d.userId);
        a.extraOverrides.push_back(appSnackServiceProvider.overrideWithValue(snacks));
        a.extraOverrides.push_back(forwardContactPickerProvider.overrideWithValue(picker));
        // Read once, here. A derived fixture has to set the flag before it calls this method, or
        // it gets the scripted dialog.
        if (realDialog) {
            a.extraOverrides.push_back(desktopModalSheetServiceProvider.overrideWith([](Ref&) { return makeDesktopModalSheetService(); }));
            a.extraOverrides.push_back(desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
            a.extraOverrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
            // Built by a factory and not passed as a ready value, because the sheet needs the
            // container, which it gets from the `Ref`.
            a.extraOverrides.push_back(forwardConfirmDialogProvider.overrideWith(
                [](Ref& ref) { return makeDesktopForwardConfirmDialog(ref.container()); }));
        } else {
            a.extraOverrides.push_back(forwardConfirmDialogProvider.overrideWithValue(dialog));
        }
        a.extraOverrides.push_back(forwardBlockingLoaderProvider.overrideWithValue(loader));
        for (SendingDevice* device : {&a, &b, &c, &d}) device->start();
        // Waits for all four connections, so a message sent early in a test is not missed by a
        // receiver that is still connecting.
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected() && c.connected() && d.connected(); }));
        runTask(a.container->read(chatListProvider).load());
        // The picker's offer is built from these chats. If the list were short, the later tests
        // would fail with a misleading "not delivered" instead of stopping here.
        ASSERT_GE(a.container->read(chatListProvider).state().items.size(), 3);
        // Opens each timeline on a and waits for its first load. Otherwise that load could change
        // the item count between a test's "before" and "after".
        for (const QString& chat : {chatB, chatC, chatD}) {
            a.timeline(chat);
            ASSERT_TRUE(waitUntil(fixture, [&] { return a.timeline(chat).state().seeded; }));
        }
        // Both pointers refer to a member of the fixture, which outlives the test body and so each
        // forward that a test waits for.
        page.lifetime = &pageWidget;
        page.widget = &pageWidget;
    }

    /// Waits until `device` holds a message in `chat` whose first media is named `name`.
    bool arrives(SendingDevice& device, const QString& chat, const QString& name) {
        MessageNotifier& timeline = device.timeline(chat);
        return waitUntil(fixture, [&] {
            for (const Message& m : timeline.state().items) {
                const MediaFragment* media = firstMediaOf(m);
                // A media fragment whose address is still empty does not count, so a true result
                // means the receiver knows where to fetch the file.
                if (media && media->name == name && !media->url.isEmpty()) return true;
            }
            return false;
        });
    }

    // Empty when nothing was shown, so a comparison with an expected text fails cleanly instead of
    // reading the back of an empty list.
    QString lastSnack() const { return snacks->snacks.isEmpty() ? QString() : snacks->snacks.back().message; }

    TempRoots roots;
    // Declared before the devices because they take it in their constructors. Members are
    // destroyed in reverse order, so the devices also go before the service does.
    ServiceFixture fixture;
    SendingDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    SendingDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    SendingDevice c{fixture, QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    SendingDevice d{fixture, QStringLiteral("usr_d"), QStringLiteral("dev-d")};
    QString chatB, chatC, chatD;
    // The fakes are shared with a's container: the test scripts and inspects the same objects that
    // the forward uses. They have to exist before `SetUp` hands them over.
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<ChoosingPicker> picker = std::make_shared<ChoosingPicker>();
    std::shared_ptr<KeepAllDialog> dialog = std::make_shared<KeepAllDialog>();
    std::shared_ptr<fakes::FakeBlockingLoaderService> loader = std::make_shared<fakes::FakeBlockingLoaderService>();
    QWidget pageWidget;
    PageContext page;
    /// The application's own confirmation sheet instead of the scripted one.
    bool realDialog = false;
};

class ForwardingThroughTheSheetE2e : public ForwardingE2e {
protected:
    // The flag is set before the base `SetUp` reads it. The page is given a size and shown because
    // the test sends real key and mouse events to a sheet that opens inside it.
    void SetUp() override {
        realDialog = true;
        ForwardingE2e::SetUp();
        pageWidget.resize(720, 640);
        pageWidget.show();
    }
};

TEST_F(ForwardingThroughTheSheetE2e, a_local_file_and_its_caption_go_out_after_send_in_the_sheet) {
    QFile file(a.filePath(QStringLiteral("plan.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the plan");
    file.close();
    picker->choose = {chatB};
    // Not passed to `runTask`, which would wait for the end of a forward that cannot end until the
    // sheet is answered further down. The task is captured into an outcome instead, and the
    // `waitUntil` calls keep it moving.
    auto forwarding = forwardLocalFile(page, a.container.get(), file.fileName(), true);
    auto outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(std::move(forwarding), outcome);
    DesktopAttachConfirmDialog* sheet = nullptr;
    // The predicate also stores what it finds, so `sheet` is set as soon as the wait succeeds. The
    // sheet appears only after the picker has answered.
    ASSERT_TRUE(waitUntil(fixture, [&] { return (sheet = pageWidget.findChild<DesktopAttachConfirmDialog*>()) != nullptr; }));
    ASSERT_EQ(sheet->files().size(), 1);
    QTest::keyClicks(sheet->captionField()->editor(), QStringLiteral("see plan"));
    QTest::mouseClick(sheet->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(fixture, [&] { return outcome->done; }));
    detail::finish(*outcome);
    EXPECT_TRUE(arrives(b, chatB, QStringLiteral("plan.txt")));
    // Searches all text fragments on b's side, so the check holds whether the caption travels in
    // the file's message or in one of its own.
    EXPECT_TRUE(waitUntil(fixture, [&] {
        for (const Message& m : b.timeline(chatB).state().items) {
            for (const Fragment& f : m.fragments) {
                if (const auto* text = f.as<TextFragment>(); text && text->text.contains(QStringLiteral("see plan"))) return true;
            }
        }
        return false;
    }));

    // Cancelling the sheet sends nothing.
    const qsizetype before = b.timeline(chatB).state().items.size();
    auto again = forwardLocalFile(page, a.container.get(), file.fileName(), true);
    auto second = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(std::move(again), second);
    // Looked up afresh, since the pointer from the first round belongs to the sheet that was
    // already sent.
    ASSERT_TRUE(waitUntil(fixture, [&] { return (sheet = pageWidget.findChild<DesktopAttachConfirmDialog*>()) != nullptr; }));
    sheet->cancel();
    // Cancelling must still complete the task; a forward left hanging on a closed sheet would time
    // out here.
    ASSERT_TRUE(waitUntil(fixture, [&] { return second->done; }));
    detail::finish(*second);
    EXPECT_EQ(b.timeline(chatB).state().items.size(), before);
}

TEST_F(ForwardingE2e, the_picker_offers_the_notes_placeholder_then_the_chats) {
    // Picking nothing stands for a cancelled picker: the forward returns false and shows no snack.
    picker->choose = {};
    EXPECT_FALSE(runTask(forwardText(page, a.container.get(), QStringLiteral("hi"))));
    // Four entries are the notes placeholder plus the chats with b, c and d.
    ASSERT_EQ(picker->offered.size(), 4);
    EXPECT_EQ(picker->offered.front().id, QString::fromLatin1(selfChatPlaceholderId));
    EXPECT_EQ(picker->offered.front().kind, QStringLiteral("self"));
    // Collected into a set because the order of the chats is not part of what is tested, only that
    // they follow the placeholder.
    QSet<QString> chats;
    for (const PickerEntry& e : picker->offered.mid(1)) chats.insert(e.id);
    EXPECT_EQ(chats, (QSet<QString>{chatB, chatC, chatD}));
    EXPECT_TRUE(snacks->snacks.isEmpty()) << "cancelling says nothing";

    Message blank;
    // An empty text with a link preview still counts as empty, and so does a message with no
    // fragments at all. The two are forwarded together, so nothing in the selection is worth
    // sending.
    blank.fragments = {TextFragment{QString()}, LinkPreviewFragment{QStringLiteral("https://example.org")}};
    // The first forward filled this list; cleared, it shows whether the second one reached the
    // picker.
    picker->offered.clear();
    EXPECT_FALSE(runTask(forwardMessages(page, a.container.get(), {blank, Message{}})));
    EXPECT_EQ(lastSnack(), QStringLiteral("Can't forward an empty message"));
    EXPECT_TRUE(picker->offered.isEmpty()) << "nothing to pick for";
}

TEST_F(ForwardingE2e, a_local_file_arrives_at_every_target) {
    QFile file(a.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("some notes");
    file.close();
    picker->choose = {chatB, chatC, chatD};
    // `runTask` returns once the forward has ended, so its snack can be checked directly. Arrival
    // at the other devices comes later over their connections and has to be waited for.
    runTask(forwardLocalFile(page, a.container.get(), file.fileName()));
    EXPECT_EQ(lastSnack(), QStringLiteral("Forwarded"));
    EXPECT_TRUE(arrives(b, chatB, QStringLiteral("notes.txt")));
    EXPECT_TRUE(arrives(c, chatC, QStringLiteral("notes.txt")));
    EXPECT_TRUE(arrives(d, chatD, QStringLiteral("notes.txt")));
    EXPECT_TRUE(file.exists()) << "the user's own file stays";

    // A service file whose local copy is still there goes from disk: the address is never asked.
    snacks->snacks.clear();
    picker->choose = {chatB};
    runTask(forwardRemoteFile(page, a.container.get(), QStringLiteral("notes.txt"), file.fileName(),
                              QStringLiteral("/files/no-such-file")));
    EXPECT_EQ(lastSnack(), QStringLiteral("Forwarded"));
}

TEST_F(ForwardingE2e, a_local_image_goes_out_as_an_image_only_when_it_decodes_completely) {
    // The colours vary from pixel to pixel so the image does not compress to almost nothing and
    // half of the file still reaches into the pixel data. The factors keep the channels in range:
    // at x = 63 red is 252, at y = 47 green is 235.
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    }
    const QString whole = a.filePath(QStringLiteral("whole.png"));
    ASSERT_TRUE(picture.save(whole, "PNG"));
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    // Kept whole because its length also gives the expected size of the cut file at the end.
    const QByteArray bytes = wholeFile.readAll();
    // Cut inside the pixel data: the header still tells a proper size.
    const QString broken = a.filePath(QStringLiteral("broken.png"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write(bytes.left(bytes.size() / 2));
    brokenFile.close();
    // Makes sure the cut file is the hard case: its header reads as 64 x 48, so a forward that
    // looked at the size alone would send it as an image.
    ASSERT_EQ(QImageReader(broken).size(), QSize(64, 48));

    picker->choose = {chatB};
    runTask(forwardLocalFile(page, a.container.get(), whole));
    runTask(forwardLocalFile(page, a.container.get(), broken));

    std::optional<MediaFragment> image;
    std::optional<MediaFragment> file;
    // Both results are reset on each poll and must be found in the same pass. They are copies,
    // since the timeline's items may change between polls and would leave pointers dangling.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        image.reset();
        file.reset();
        for (const Message& m : b.timeline(chatB).state().items) {
            const MediaFragment* media = firstMediaOf(m);
            if (!media || media->url.isEmpty()) continue;
            if (media->kind == QLatin1String("image")) image = *media;
            if (media->kind == QLatin1String("file")) file = *media;
        }
        return image && file;
    })) << [&] {
        // Runs only when the wait has failed. It lists kind and name of the media that b did
        // receive, then the last snack, to show which of the two forwards went wrong.
        std::string seen;
        for (const Message& m : b.timeline(chatB).state().items)
            if (const MediaFragment* media = firstMediaOf(m)) seen += media->kind.toStdString() + ":" + media->name.value_or("-").toStdString() + " ";
        return seen + lastSnack().toStdString();
    }();
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    // The broken picture keeps its name but loses its image type: it goes out as plain bytes.
    EXPECT_EQ(file->name, QStringLiteral("broken.png"));
    EXPECT_EQ(file->mime, QStringLiteral("application/octet-stream"));
    // The same integer division as in the cut above, so an odd length rounds down in both places:
    // 1001 bytes would give 500.
    EXPECT_EQ(file->size, bytes.size() / 2);
}

TEST_F(ForwardingE2e, a_remote_file_is_downloaded_sent_everywhere_and_cleaned_up) {
    const QString path = a.filePath(QStringLiteral("report.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(200 * 1024, 'r'));
    file.close();
    // Sends the file from a to b first, so that there is a message whose content lies on the
    // service and can be forwarded.
    runTask(a.timeline(chatB).sendFile(QStringLiteral("report.pdf"), path, QStringLiteral("application/pdf"), 200 * 1024,
                                       CaptionContent::text(QStringLiteral("the report")), b.userId, QStringLiteral("direct")));
    ASSERT_TRUE(arrives(b, chatB, QStringLiteral("report.pdf")));
    // The peer's copy knows only the service address.
    Message received;
    // Copies the message out of the timeline because its fragments are edited next. One file was
    // sent, so one message matches.
    for (const Message& m : b.timeline(chatB).state().items) {
        if (firstMediaOf(m)) received = m;
    }
    ASSERT_FALSE(firstMediaOf(received)->url.isEmpty());
    // The stand-in writes its configured port into file addresses, not the one the test bound;
    // keep the path and let the client resolve it against its service origin.
    for (Fragment& f : received.fragments) {
        // `as` gives read-only access, so the fragment is copied, changed and put back as a whole.
        // The assignment replaces what `media` points to, so `media` must not be used after it.
        if (const auto* media = f.as<MediaFragment>()) {
            MediaFragment relative = *media;
            relative.url = QUrl(media->url).path();
            f = relative;
        }
    }

    // These two chats have not seen the file yet, so its arrival there can only come from the
    // forward.
    picker->choose = {chatC, chatD};
    bool dispatched = false;
    ForwardMessagesOptions options;
    // Captures a local by reference, which is fine because `runTask` below finishes the forward
    // before the local goes out of scope.
    options.onDispatched = [&] { dispatched = true; };
    EXPECT_TRUE(runTask(forwardMessages(page, a.container.get(), {received}, options)));
    EXPECT_TRUE(dispatched) << lastSnack().toStdString() << " offered " << picker->offered.size();
    // The caption sent with the original file is offered again as the starting text of the dialog.
    EXPECT_EQ(dialog->seedCaption, QStringLiteral("the report"));
    ASSERT_EQ(dialog->offered.size(), 1);
    EXPECT_EQ(dialog->offered.front().size, 200 * 1024);
    // Together with the empty `leftovers()` below this fixes the lifetime of the download: present
    // while the dialog is open, gone when the forward returns.
    EXPECT_TRUE(dialog->allOnDisk);
    EXPECT_EQ(lastSnack(), QStringLiteral("Forwarded"));
    EXPECT_TRUE(arrives(c, chatC, QStringLiteral("report.pdf")));
    EXPECT_TRUE(arrives(d, chatD, QStringLiteral("report.pdf")));
    // The blocking loader must not stay up over the page after the forward has ended.
    EXPECT_FALSE(loader->shown);
    EXPECT_EQ(leftovers(), QStringList{});

    // The same file by its address alone.
    snacks->snacks.clear();
    // No local path is given, so the file has to be downloaded by its address, and the temporary
    // copy has to go again.
    runTask(forwardRemoteFile(page, a.container.get(), QStringLiteral("report.pdf"), std::nullopt,
                              firstMediaOf(received)->url));
    EXPECT_EQ(lastSnack(), QStringLiteral("Forwarded"));
    EXPECT_EQ(leftovers(), QStringList{});
}

TEST_F(ForwardingE2e, a_text_and_a_file_go_as_a_chat_record_with_the_file_alongside) {
    const QString path = a.filePath(QStringLiteral("plan.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the plan");
    file.close();
    runTask(a.timeline(chatB).sendText(QStringLiteral("see the plan"), b.userId, QStringLiteral("direct")));
    // The size 8 is the length of "the plan" written above.
    runTask(a.timeline(chatB).sendFile(QStringLiteral("plan.txt"), path, QStringLiteral("text/plain"), 8, CaptionContent{},
                                       b.userId, QStringLiteral("direct")));
    ASSERT_TRUE(arrives(b, chatB, QStringLiteral("plan.txt")));
    QList<Message> selection;
    // Iterates by value so that rewriting the addresses changes the selection and not a's own
    // timeline. The address is cut down to its path for the same reason as in the download test.
    for (Message m : a.timeline(chatB).state().items) {
        for (Fragment& f : m.fragments) {
            if (const auto* media = f.as<MediaFragment>()) {
                MediaFragment relative = *media;
                relative.url = QUrl(media->url).path();
                f = relative;
            }
        }
        selection.append(m);
    }
    // One text message and one file message; this mix is what makes the forward write a record.
    ASSERT_EQ(selection.size(), 2);

    picker->choose = {chatC};
    ForwardMessagesOptions options;
    options.sessionName = QStringLiteral("Bee");
    options.peerId = b.userId;
    // The record's export line is the app clock's time (fake time here, far from the machine's date);
    // it may pass a minute while the forward runs.
    const auto exportedLine = [&] {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch((*a.container->read(clockProvider))->nowMs());
        return activeAppLocalizations().chatMergeForwardMetaExported(now.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    };
    // Taken before the forward and compared again after it. If the forward starts at 09:59 and
    // ends at 10:00, the record may carry either minute and still passes.
    const QString exportedBefore = exportedLine();
    EXPECT_TRUE(runTask(forwardMessages(page, a.container.get(), selection, options)));
    EXPECT_TRUE(dialog->document.contains(exportedBefore) || dialog->document.contains(exportedLine()))
        << dialog->document.toStdString();
    // The record comes first and the original file follows under its own name.
    ASSERT_EQ(dialog->offered.size(), 2);
    EXPECT_TRUE(dialog->offered.at(0).name.endsWith(QLatin1String(".md")));
    EXPECT_EQ(dialog->offered.at(1).name, QStringLiteral("plan.txt"));
    // Inside the record a file stands as its name in backticks and a text stands as written, each
    // in a paragraph of its own.
    EXPECT_TRUE(dialog->document.contains(QStringLiteral("\n\n`plan.txt`\n"))) << dialog->document.toStdString();
    EXPECT_TRUE(dialog->document.contains(QStringLiteral("\n\nsee the plan\n"))) << dialog->document.toStdString();
    EXPECT_EQ(lastSnack(), QStringLiteral("Forwarded"));
    MessageNotifier& atC = c.timeline(chatC);
    ASSERT_TRUE(waitUntil(fixture, [&] {
        for (const Message& m : atC.state().items) {
            // Counts media within one message. Record and file sent as two messages would give one
            // each, and the wait would fail.
            int media = 0;
            for (const Fragment& f : m.fragments) media += f.is<MediaFragment>() ? 1 : 0;
            if (media == 2) return true;
        }
        return false;
    })) << "the record and the file in one message";
    EXPECT_EQ(leftovers(), QStringList{});

    // Without the record, the file alone still goes.
    dialog->dropSuffix = QStringLiteral(".md");
    // A chat not used before in this test, so a `plan.txt` arriving there must come from this
    // second forward.
    picker->choose = {chatD};
    EXPECT_TRUE(runTask(forwardMessages(page, a.container.get(), selection, options)));
    EXPECT_TRUE(arrives(d, chatD, QStringLiteral("plan.txt")));
    // The record was written for the dialog and then removed from the selection, so it is not
    // sent, yet it must still be cleaned up.
    EXPECT_EQ(leftovers(), QStringList{});
}

TEST_F(ForwardingE2e, oversized_attachments_are_refused_before_anything_is_sent) {
    picker->choose = {chatC};
    // Describes a file by its stated size alone. No such content exists on the service, so the
    // refusal has to come from the number in the message.
    const auto fileMessage = [](qint64 size, const QString& name) {
        Message m;
        m.id = QStringLiteral("m-") + name;
        m.chatId = QStringLiteral("c");
        m.senderId = QStringLiteral("usr_b");
        MediaFragment media;
        media.kind = QStringLiteral("file");
        media.url = QStringLiteral("/files/nothing-") + name;
        media.name = name;
        media.size = size;
        m.fragments = {media};
        return m;
    };
    struct Case {
        const char* name;
        QList<Message> messages;
    };
    // The first case is one byte over the limit for a single file. In the second each file is
    // exactly at that limit, so just the sum can fail: 11 x 100 MiB is 1100 MiB against 1024,
    // while ten files would be 1000.
    const QList<Case> cases = {
        {"one file over 100 MiB", {fileMessage(forwardItemByteLimit + 1, "big.bin")}},
        {"eleven files packed would pass 1 GiB", [&] {
             QList<Message> eleven;
             for (int i = 0; i < 11; ++i) eleven.append(fileMessage(forwardItemByteLimit, QString::number(i)));
             return eleven;
         }()},
    };
    // Counted in the chat that the picker would choose, so even a message that was queued and then
    // failed would show up in the comparison at the end.
    const qsizetype before = a.timeline(chatC).state().items.size();
    // Inside the loop `c` is the case and hides the device of the same name.
    for (const Case& c : cases) {
        snacks->snacks.clear();
        dialog->offered.clear();
        runTask(forwardMessages(page, a.container.get(), c.messages));
        ASSERT_FALSE(snacks->snacks.isEmpty()) << c.name;
        // Pins down that the user is told of a refusal, but not its wording, which may differ
        // between the two limits.
        EXPECT_NE(snacks->snacks.back().type, AppSnackType::success) << c.name;
        // The refusal comes before the confirmation dialog, so the user is not asked about files
        // that cannot go.
        EXPECT_TRUE(dialog->offered.isEmpty()) << c.name;
        EXPECT_EQ(leftovers(), QStringList{}) << c.name;
    }
    EXPECT_EQ(a.timeline(chatC).state().items.size(), before);
}

/// Encrypted direct chats: a send to a peer whose keys fail verification fails on the spot, so
/// one target of a forward can fail while the others succeed.
class EncryptedForwardingE2e : public ::testing::Test {
protected:
    // All keys are published before a starts, and encryption is attached to a before its start as
    // well. There is no override for the confirmation dialog or the loader here, since this
    // fixture forwards plain text.
    void SetUp() override {
        keysOfA.publishKeys();
        for (EncryptedDevice* peer : {&b, &c, &d}) {
            peer->publishKeys();
            peer->start();
        }
        encryptWith(a, keysOfA);
        a.extraOverrides.push_back(appSnackServiceProvider.overrideWithValue(snacks));
        a.extraOverrides.push_back(forwardContactPickerProvider.overrideWithValue(picker));
        chatB = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
        chatC = fixture.service().realtime().ensureDirectChat(a.userId, c.userId);
        chatD = fixture.service().realtime().ensureDirectChat(a.userId, d.userId);
        a.start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected() && c.connected() && d.connected(); }));
        runTask(a.container->read(chatListProvider).load());
        for (const QString& chat : {chatB, chatC, chatD})
            ASSERT_TRUE(waitUntil(fixture, [&] { return a.timeline(chat).state().seeded; }));
        page.lifetime = &pageWidget;
        page.widget = &pageWidget;
    }

    ServiceFixture fixture;
    // Carries the same user and device ids as `a` but is not started: it supplies the keys, while
    // `a` is the device that connects and sends.
    EncryptedDevice keysOfA{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    EncryptedDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    EncryptedDevice c{fixture, QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    EncryptedDevice d{fixture, QStringLiteral("usr_d"), QStringLiteral("dev-d")};
    SendingDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    QString chatB, chatC, chatD;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<ChoosingPicker> picker = std::make_shared<ChoosingPicker>();
    QWidget pageWidget;
    PageContext page;
};

TEST_F(EncryptedForwardingE2e, one_failing_target_of_three_gives_the_partial_result) {
    // The service hands out a signed prekey that c's signing key never signed.
    fixture.service().store().exec(QStringLiteral("UPDATE device_keys SET signed_prekey_signature = ? WHERE user_id = ?"),
                                   {QString::fromLatin1(QByteArray(64, '\x01').toBase64()), c.userId});
    picker->choose = {chatB, chatC, chatD};
    // The result is true although one of the three targets fails; the failure is reported through
    // the snack.
    EXPECT_TRUE(runTask(forwardText(page, a.container.get(), QStringLiteral("  spaced  "))));
    // One snack sums up the whole forward, instead of one per target.
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks.front().message, QStringLiteral("Forwarded (2 succeeded / 1 failed)"));
    EXPECT_EQ(snacks->snacks.front().type, AppSnackType::warning);
    // The failed message stays in a's timeline, marked as failed. It is the only message sent in
    // this chat, so the front item is the right one.
    EXPECT_EQ(a.timeline(chatC).state().items.front().localStatus, LocalStatus::failed);
    // The text goes as given, untrimmed, to the others.
    for (const QString& chat : {chatB, chatD}) {
        const Message& sent = a.timeline(chat).state().items.front();
        // Checks for "not failed" and not for a final state, because the service's confirmation
        // may still be on its way.
        EXPECT_NE(sent.localStatus, LocalStatus::failed);
    }
    // Two for three targets: the message to c failed before it was sent out, so nothing for that
    // chat reached the service.
    EXPECT_EQ(a.sent(QStringLiteral("message.send")).size(), 2);
}

}  // namespace
}  // namespace ostrel::test
