// The chat room's attachment entry points, sending through a real timeline.
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/platform/clipboard_bridge.h"
#include "app/features/chat/presentation/media/chat_compose_actions.h"
#include "app/framework/paths/app_paths.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/send/send_test_support.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

namespace ostrel {
namespace {

// Stands in for the chat page, so ChatComposeActions can run without real UI. It borrows the
// provider container by reference, which means the container must outlive it.
class FakeComposeHost final : public ChatComposeHost {
public:
    explicit FakeComposeHost(ProviderContainer& container) : m_container(container) {}
    QWidget* composeContext() const override { return page.get(); }
    bool composeMounted() const override { return page != nullptr; }
    void composeScrollToBottom() override { ++scrolls; }
    QString composeChatType() const override { return QStringLiteral("direct"); }
    QString composeSessionId() const override { return test::kChat; }
    ProviderContainer& composeRef() const override { return m_container; }
    std::optional<QString> composeToId() const override { return toId; }

    // Whether the page counts as mounted follows from this pointer alone: resetting it makes
    // composeMounted() false and composeContext() null together.
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    // An engaged optional can still hold an empty id, and the missing-recipient test uses that
    // state rather than nullopt.
    std::optional<QString> toId = QStringLiteral("usr_peer");
    int scrolls = 0;

private:
    ProviderContainer& m_container;
};

// Bytes this process has read through read(2) and friends so far.
qint64 composeBytesReadByProcess() {
    // This path is specific to Linux. Where it cannot be opened the function returns -1, which the
    // caller rejects with an assertion instead of measuring nonsense.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        // A line such as "rchar: 4096" loses its first six characters, the label with its colon,
        // and the trimmed rest is parsed as 4096. rchar also counts reads served from the page
        // cache, so a cached file cannot hide.
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

class ComposeActions : public test::SendTest {
protected:
    void SetUp() override {
        // The order of these steps matters: overrides are queued before start(), the timeline is
        // opened after it, and the host needs the container to exist because it binds to
        // *container.
        extraOverrides.push_back(appSnackServiceProvider.overrideWithValue(snacks));
        extraOverrides.push_back(platformServiceProvider.overrideWithValue(platform));
        extraOverrides.push_back(preferencesStoreProvider.overrideWithValue(nullptr));
        // Pins the language, so the run does not depend on the machine's locale. Expected notices
        // are then looked up through activeAppLocalizations() rather than spelled out.
        setActiveLocale(QLocale(QLocale::English));
        start();
        timeline = &open();
        host = std::make_unique<FakeComposeHost>(*container);
        // Replaces the native file dialog. The lambda captures this, so a test can set pickAnswer
        // after SetUp and the next opening returns it; each opening leaves one entry in both
        // record lists.
        actions = std::make_unique<ChatComposeActions>(*host, [this](QWidget*, const QString& start, bool imagesOnly) {
            pickerOpened.append(imagesOnly);
            pickerStarts.append(start);
            return pickAnswer;
        });
    }
    void TearDown() override {
        // Teardown runs against the order of construction: the actions were given the host, and
        // the host refers to the container, so each goes before what it was built on.
        actions.reset();
        host.reset();
        test::SendTest::TearDown();
    }

    // Writes a real, decodable picture. The content is PNG whatever extension the name carries,
    // because the format is passed explicitly.
    QString image(const QString& name, QSize size = {8, 6}) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = files.filePath(name);
        EXPECT_TRUE(picture.save(path, "PNG"));
        return path;
    }
    // The content is nothing but zero bytes, so a file with an image extension made here, such as
    // the 64-byte broken.png, looks like a picture by name but cannot be decoded.
    QString file(const QString& name, qint64 size) {
        const QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // Sparse: a large size costs no disk and nothing is read unless the code reads it.
        EXPECT_TRUE(out.resize(size));
        return path;
    }
    // mkdir fails if the folder already exists, so a name can be used once per test.
    QString folder(const QString& name) {
        EXPECT_TRUE(QDir(files.path()).mkdir(name));
        return files.filePath(name);
    }
    static PickedFileHandle handle(const QString& path) { return {path, QFileInfo(path).fileName()}; }

    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts.append(snack.message);
        return texts;
    }
    /// Per message: the names of its media, in order.
    QList<QStringList> sentMessages() const {
        // Yields one inner list per timeline item. Text fragments add nothing, which is why the
        // caption "look" does not show up in the expected lists.
        QList<QStringList> messages;
        for (const Message& message : timeline->state().items) {
            QStringList names;
            for (const Fragment& fragment : message.fragments) {
                // Media without a name still takes a place, as an empty string, so the count of
                // media stays right.
                if (const auto* media = fragment.as<MediaFragment>()) names.append(media->name.value_or(QString()));
            }
            messages.append(names);
        }
        return messages;
    }
    QList<PickedFileHandle> staged() const { return *container->read(chatComposerAttachmentDraftProvider(test::kChat)); }

    QTemporaryDir files;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakePlatformService> platform = std::make_shared<fakes::FakePlatformService>();
    // Borrowed from open(), not owned by the fixture.
    MessageNotifier* timeline = nullptr;
    std::unique_ptr<FakeComposeHost> host;
    std::unique_ptr<ChatComposeActions> actions;
    // One entry per opened picker, true when it was limited to images; an empty list proves that
    // no dialog appeared.
    QList<bool> pickerOpened;
    QStringList pickerStarts;
    QString pickAnswer;
};

// One byte past the limit is the smallest size that has to be refused, so the cases also pin where
// the boundary lies.
constexpr qint64 kOverLimit = ChatComposeActions::kMaxAttachmentBytes + 1;

TEST_F(ComposeActions, confirmed_sets_become_one_message_of_what_survives) {
    const AppLocalizations& l10n = activeAppLocalizations();
    struct Case {
        const char* name;
        // A function rather than a ready list, so the files of a case are created when that case
        // runs. The cases share one folder, hence the distinct file names.
        std::function<QList<PickedFileHandle>()> entries;
        QList<QStringList> messages;
        // One notice per refused image or file, but a single one for the two folders. The
        // extension picks the wording: huge.jpg gets the image text, big.zip the file text.
        QStringList snacks;
    };
    const QList<Case> cases{
        {"two folders and a file send the file alone",
         [&] { return QList{handle(folder("d1")), handle(file("notes.txt", 5)), handle(folder("d2"))}; },
         {{"notes.txt"}},
         {l10n.chatFolderDropUnsupported()}},
        {"an oversized image drops out of three",
         [&] { return QList{handle(image("a.png")), handle(file("huge.jpg", kOverLimit)), handle(image("b.png"))}; },
         {{"a.png", "b.png"}},
         {l10n.chatImageTooLarge()}},
        {"two oversized images leave one single image",
         [&] { return QList{handle(file("h1.jpg", kOverLimit)), handle(image("c.png")), handle(file("h2.jpg", kOverLimit))}; },
         {{"c.png"}},
         {l10n.chatImageTooLarge(), l10n.chatImageTooLarge()}},
        {"images go first, then files, an oversized file drops out",
         [&] { return QList{handle(file("doc.pdf", 9)), handle(file("big.zip", kOverLimit)), handle(image("d.png"))}; },
         {{"d.png", "doc.pdf"}},
         {l10n.chatFileTooLarge()}},
        {"an undecodable image drops out",
         [&] { return QList{handle(file("broken.png", 64)), handle(image("e.png")), handle(file("f.txt", 1))}; },
         {{"e.png", "f.txt"}},
         {l10n.chatImageReadFailed()}},
    };
    for (const Case& c : cases) {
        // Notices and scrolls start fresh for each case, while the timeline keeps growing; the
        // saved item count separates this case's messages from earlier ones.
        snacks->snacks.clear();
        host->scrolls = 0;
        const qsizetype before = timeline->state().items.size();
        send(actions->handleDroppedFiles(c.entries(), CaptionContent::text(QStringLiteral("look")), false));
        EXPECT_EQ(sentMessages().mid(before), c.messages) << c.name;
        EXPECT_EQ(snackTexts(), c.snacks) << c.name;
        // The chat scrolls once per set, however many of its entries dropped out.
        EXPECT_EQ(host->scrolls, 1) << c.name;
    }
}

TEST_F(ComposeActions, a_200_mib_file_is_refused_without_being_read) {
    const QString huge = file("huge.png", 200LL * 1024 * 1024);
    const QString small = image("small.png");
    // This is -1 if the counter could not be read. The assertion on it comes after the second
    // reading but before the difference is judged.
    const qint64 before = composeBytesReadByProcess();
    // The same huge file goes once beside a good picture and once alone, covering a set and a
    // single send. Just the first call leaves a message, yet both produce a notice.
    send(actions->sendConfirmed({handle(huge), handle(small)}, {}, true));
    send(actions->sendConfirmed({handle(huge)}, {}, true));
    const qint64 read = composeBytesReadByProcess() - before;
    ASSERT_GE(before, 0);
    // 16 MiB leaves room for whatever else the process reads meanwhile, while a single pass over
    // the 200 MiB file would far exceed it.
    EXPECT_LT(read, 16LL * 1024 * 1024) << "the oversized file was read";
    EXPECT_EQ(sentMessages(), (QList<QStringList>{{"small.png"}}));
    EXPECT_EQ(snackTexts(), (QStringList{activeAppLocalizations().chatImageTooLarge(), activeAppLocalizations().chatImageTooLarge()}));
}

TEST_F(ComposeActions, without_a_recipient_picking_and_dropping_say_so_and_open_nothing) {
    // The optional now holds an empty QString; it does not become nullopt.
    host->toId = QString();
    send(actions->pickAndSendFileDesktop());
    send(actions->pickAndSendImageDesktop());
    send(actions->handleDroppedFiles({handle(image("a.png"))}, {}, false));
    EXPECT_TRUE(pickerOpened.isEmpty());
    EXPECT_EQ(snackTexts(), QStringList(3, activeAppLocalizations().chatPeerInfoMissing()));
    // The lower-level send neither adds a message nor raises a fourth notice. The three entry
    // points above have already told the user.
    send(actions->sendConfirmed({handle(image("b.png"))}, {}, false));
    EXPECT_TRUE(sentMessages().isEmpty());
    EXPECT_EQ(snacks->snacks.size(), 3) << "the send helpers stop silently";

    // The same actions object works again once the host has a recipient, so the id is asked for on
    // each call instead of being kept from construction.
    host->toId = QStringLiteral("usr_peer");
    pickAnswer = image("picked.png");
    send(actions->pickAndSendImageDesktop());
    EXPECT_EQ(pickerOpened, QList<bool>{true});
    EXPECT_EQ(pickerStarts, QStringList{QDir::homePath()}) << "with no folder remembered the dialog opens at home";
    EXPECT_EQ(staged(), QList<PickedFileHandle>{handle(pickAnswer)}) << "picked files wait in the composer";
}

TEST_F(ComposeActions, clipboard_files_win_over_an_image_and_a_pasted_image_gets_a_private_safe_name) {
    // two.txt is just a path here, no such file is written. Both a file list and an image are
    // offered, and the two staged entries show that the list was taken.
    platform->clipboardFiles = {image("one.png"), files.filePath("two.txt")};
    platform->clipboardImageToRead = ClipboardImage{QByteArray("png bytes"), QStringLiteral("png")};
    EXPECT_TRUE(runTask(actions->pasteClipboardImage()));
    ASSERT_EQ(staged().size(), 2);
    EXPECT_EQ(staged()[1].name, QStringLiteral("two.txt"));

    // Both sides of the later comparison are canonical paths, so a temporary folder reached
    // through a symbolic link still matches.
    const QString privateRoot = QDir(AppPaths::privateTempDir()).canonicalPath();
    // Pairs the extension the clipboard offers with the one used on disk: "jpg" is kept, while
    // "../../x", which contains path separators, and the seven-letter "toolong" both become "png".
    const QList<std::pair<QString, QString>> extensions{
        {QStringLiteral("jpg"), QStringLiteral("jpg")},
        {QStringLiteral("../../x"), QStringLiteral("png")},
        {QStringLiteral("toolong"), QStringLiteral("png")},
        {QStringLiteral(""), QStringLiteral("png")},
    };
    for (const auto& [offered, used] : extensions) {
        // An empty draft makes the staged count of 1 belong to this round, and the file list must
        // be cleared because files take precedence over an image.
        container->set(chatComposerAttachmentDraftProvider(test::kChat), QList<PickedFileHandle>());
        platform->clipboardFiles.clear();
        platform->clipboardImageToRead = ClipboardImage{QByteArray("img"), offered};
        scheduler->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(runTask(actions->pasteClipboardImage())) << offered.toStdString();
        ASSERT_EQ(staged().size(), 1) << offered.toStdString();
        const QFileInfo written(staged()[0].path);
        EXPECT_EQ(written.suffix(), used) << offered.toStdString();
        EXPECT_EQ(written.dir().canonicalPath(), privateRoot) << offered.toStdString();
        // Collects the group and other permission bits; masking the written file's permissions
        // with them must leave nothing.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(written.permissions() & others, QFileDevice::Permissions()) << "only the owner may read it";
        EXPECT_TRUE(written.permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // The label in the composer is a localized text built from the extension used, not from
        // the one offered.
        EXPECT_EQ(staged()[0].name, activeAppLocalizations().chatPastedImageName(used));
    }

    // The loop already emptied the file list, so removing the image leaves nothing to take and the
    // result turns false.
    platform->clipboardImageToRead.reset();
    EXPECT_FALSE(runTask(actions->pasteClipboardImage())) << "nothing taken: the text paste goes on";
}

// Matching ignores case, as a.JPG and a.HEIF show. An extension outside the known set, or none,
// falls back to image/jpeg.
TEST(ComposeActionsMime, image_types_by_extension) {
    const QList<std::pair<QString, QString>> cases{
        {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.png", "image/png"},   {"a.gif", "image/gif"},
        {"a.webp", "image/webp"}, {"a.heic", "image/heic"}, {"a.HEIF", "image/heif"}, {"a.bmp", "image/bmp"},
        {"a.tiff", "image/jpeg"}, {"noextension", "image/jpeg"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(ChatComposeActions::mimeForImageExt(name), mime) << name.toStdString();
}

}  // namespace
}  // namespace ostrel
