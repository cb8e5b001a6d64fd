/*
 * Checks how the attachment stack lays out images, files and caption, how its tiles show upload
 * state, and how the caption field shares Enter with the input method and the mention picker. Two
 * window types put one widget into the composer window and record its callbacks: opened collects
 * the indexes passed to onOpen, submitted counts submits. The message's local status decides
 * between progress and failure, and upload keys made from the client message id and an index tie a
 * progress report to its tile or row. Frames are run before geometry or state is read.
 */
#include "app/core/providers/upload_providers.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/features/chat/presentation/media/attachment_hit.h"
#include "app/features/chat/presentation/media/attachment_stack.h"
#include "app/features/chat/presentation/media/file_bubble.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/composer_window.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// With neither an address nor a local path there is nothing to load, and the tile counts as
// broken. Tests that look only at layout or upload state can do without image data.
MediaFragment attachmentImage(int n, QString url = {}, std::optional<QString> localPath = std::nullopt) {
    MediaFragment media;
    media.kind = QStringLiteral("image");
    media.url = std::move(url);
    media.localPath = std::move(localPath);
    media.name = QStringLiteral("photo-%1.jpg").arg(n);
    return media;
}

MediaFragment attachmentFile(const QString& name, qint64 size) {
    MediaFragment media;
    media.kind = QStringLiteral("file");
    media.name = name;
    media.size = size;
    return media;
}

Message attachmentMessage(LocalStatus status) {
    Message message;
    message.id = QStringLiteral("m1");
    message.chatId = QStringLiteral("g1");
    // The upload keys in the tests below are built from this same c1; if it changes here, they no
    // longer match.
    message.clientMsgId = QStringLiteral("c1");
    message.localStatus = status;
    return message;
}

struct StackWindow : test::ComposerWindow {
    AttachmentStack* stack = nullptr;
    QList<int> opened;

    // Takes the inputs by value, so onOpen is set on a copy and the caller's struct stays as it
    // was. Both copies hold the same caption pointer, which is why a test can still look for its
    // own label in the stack.
    AttachmentStack* show(AttachmentStackInputs inputs) {
        inputs.onOpen = [this](const Message&, const MediaFragment&, int index) { opened.append(index); };
        // The window is the Qt parent and owns the stack; the member pointer only refers to it.
        stack = new AttachmentStack(container, std::move(inputs), window.get());
        // The left alignment keeps the stack at its own width, where the layout would otherwise
        // stretch it across the window. The cast is unchecked and relies on the window having a
        // vertical box layout.
        static_cast<QVBoxLayout*>(window->layout())->insertWidget(0, stack, 0, Qt::AlignLeft);
        test::frames(2);
        return stack;
    }
};

TEST(AttachmentStack, image_rows_follow_the_column_rule) {
    // Rows hold three images, and the remainder goes into the last row: 7 gives 3, 3, 1. Four is
    // the exception, with 2 and 2 instead of 3 and 1.
    const QList<std::pair<int, QList<int>>> cases{
        {2, {2}}, {3, {3}}, {4, {2, 2}}, {5, {3, 2}}, {7, {3, 3, 1}},
    };
    for (const auto& [count, rows] : cases) {
        StackWindow w;
        AttachmentStackInputs inputs;
        inputs.message = attachmentMessage(LocalStatus::sent);
        for (int i = 0; i < count; ++i) inputs.images.append(attachmentImage(i));
        EXPECT_EQ(w.show(inputs)->imageGrid()->rowSizes(), rows) << count;
    }
}

TEST(AttachmentStack, files_after_images_take_the_following_upload_keys_and_carry_the_caption) {
    StackWindow w;
    AttachmentStackInputs inputs;
    inputs.message = attachmentMessage(LocalStatus::sending);
    inputs.images = {attachmentImage(0), attachmentImage(1)};
    inputs.files = {attachmentFile("a.pdf", 10), attachmentFile("b.zip", 20), attachmentFile("c.txt", 30)};
    inputs.caption = new QLabel(QStringLiteral("three files"));
    AttachmentStack* stack = w.show(inputs);
    QStringList keys;
    for (AttachmentFileRow* row : stack->fileBlock()->rows()) keys.append(row->uploadKey());
    // Upload indexes run through the images first and then the files. The two images take 0 and 1,
    // so the files start at 2; counting files from 0 would show an image's progress on a file row.
    EXPECT_EQ(keys, (QStringList{attachmentUploadKey("c1", 2), attachmentUploadKey("c1", 3), attachmentUploadKey("c1", 4)}));
    EXPECT_TRUE(stack->fileBlock()->isAncestorOf(inputs.caption)) << "with files the caption sits inside the file card";
    EXPECT_EQ(stack->captionBubble(), nullptr);

    // With no files there is no card to hold the caption, so it gets a bubble of its own below the
    // grid.
    StackWindow imagesOnly;
    AttachmentStackInputs second;
    second.message = attachmentMessage(LocalStatus::sent);
    second.images = {attachmentImage(0), attachmentImage(1)};
    second.caption = new QLabel(QStringLiteral("two photos"));
    AttachmentStack* bubbleStack = imagesOnly.show(second);
    ASSERT_NE(bubbleStack->captionBubble(), nullptr);
    EXPECT_TRUE(bubbleStack->captionBubble()->isAncestorOf(second.caption));
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, hence the extra 1. A
    // grid at 0 with height 100 has bottom 99, and a bubble at 100 + kGap gives exactly kGap.
    EXPECT_EQ(bubbleStack->captionBubble()->y() - bubbleStack->imageGrid()->geometry().bottom() - 1, AttachmentStack::kGap);
}

TEST(AttachmentStack, file_rows_read_their_sizes_as_a_single_file_card_does) {
    StackWindow w;
    AttachmentStackInputs inputs;
    inputs.message = attachmentMessage(LocalStatus::sent);
    // 1023 is the last size below 1024 bytes, 1536 is one and a half times 1024, and the last
    // value is exactly 20 times 1'048'576.
    const QList<qint64> sizes{18, 1023, 1536, 20 * 1'048'576LL};
    for (qint64 size : sizes) inputs.files.append(attachmentFile(QStringLiteral("f%1.bin").arg(size), size));
    AttachmentStack* stack = w.show(inputs);
    const QList<AttachmentFileRow*> rows = stack->fileBlock()->rows();
    ASSERT_EQ(rows.size(), sizes.size());
    for (int i = 0; i < rows.size(); ++i) {
        // The label is found by its object name, so the widget has to keep that name for this test
        // to see it.
        auto* label = rows[i]->findChild<QLabel*>(QStringLiteral("attachmentFileSize"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), file_card::formatFileSize(sizes[i])) << sizes[i];
    }
    // The loop only shows that both places agree. These two literals fix the text itself, so a
    // change in the shared formatter is noticed as well.
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("attachmentFileSize"))->text(), QStringLiteral("18B"));
    EXPECT_EQ(rows[3]->findChild<QLabel*>(QStringLiteral("attachmentFileSize"))->text(), QStringLiteral("20.0MB"));
}

TEST(AttachmentStack, the_media_under_a_point_is_the_innermost_marked_widget) {
    StackWindow w;
    AttachmentStackInputs inputs;
    inputs.message = attachmentMessage(LocalStatus::sent);
    inputs.images = {attachmentImage(0, QString(), QStringLiteral("/nonexistent.jpg"))};
    inputs.files = {attachmentFile("first.pdf", 1), attachmentFile("second.pdf", 2)};
    AttachmentStack* stack = w.show(inputs);
    AttachmentFileRow* second = stack->fileBlock()->rows()[1];
    // The hit test takes global coordinates. The centre of the row lies clear of its edges and of
    // the first row.
    const QPoint onSecond = second->mapToGlobal(second->rect().center());
    const std::optional<MediaFragment> hit = attachmentAtGlobalPosition(w.window.get(), onSecond);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->name, QStringLiteral("second.pdf"));

    // A marker inside a marker resolves to the inner one.
    auto* inner = new QLabel(QStringLiteral("inner"));
    auto* innerTarget = new AttachmentHitTarget(attachmentFile("inner.txt", 1), inner);
    // outer wraps innerTarget, which wraps the label, so the point on the label lies within both
    // markers. outer is in no layout, so it needs a geometry of its own, and a child added to a
    // window already shown stays hidden until show is called.
    auto* outer = new AttachmentHitTarget(attachmentFile("outer.txt", 1), innerTarget, w.window.get());
    outer->setGeometry(500, 10, 100, 40);
    outer->show();
    test::frames(1);
    EXPECT_EQ(attachmentAtGlobalPosition(w.window.get(), inner->mapToGlobal(inner->rect().center()))->name,
              QStringLiteral("inner.txt"));
    // A point with no marked widget under it gives an empty optional.
    EXPECT_FALSE(attachmentAtGlobalPosition(w.window.get(), w.window->mapToGlobal(QPoint(700, 470))));
}

TEST(AttachmentStack, tiles_show_progress_after_a_delay_and_failure_without_opening) {
    StackWindow w;
    AttachmentStackInputs sending;
    sending.message = attachmentMessage(LocalStatus::sending);
    sending.images = {attachmentImage(0), attachmentImage(1)};
    AttachmentStack* stack = w.show(sending);
    // The tiles are taken in image order: the second one is later expected to answer to upload
    // index 1.
    const QList<AttachmentImageTile*> tiles = stack->findChildren<AttachmentImageTile*>();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_FALSE(tiles[0]->showsProgressScrim());
    // The scrim appears 1'500 ms into sending, so a quick upload never shows it. At 1'499 ms it is
    // still off.
    w.scheduler->advance(std::chrono::milliseconds(1499));
    EXPECT_FALSE(tiles[0]->showsProgressScrim());
    w.scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(tiles[0]->showsProgressScrim());
    // Index 1 is the second image, and 50 of 200 bytes make 0.25. The first tile has had no
    // report, so it has no fraction even though its scrim is showing.
    w.container.read(uploadProgressProvider).report(attachmentUploadKey("c1", 1), 50, 200);
    EXPECT_FALSE(tiles[0]->uploadFraction());
    EXPECT_EQ(tiles[1]->uploadFraction(), 0.25);
    EXPECT_TRUE(tiles[0]->showsBrokenTile()) << "no address and no local copy";

    StackWindow failedWindow;
    AttachmentStackInputs failed;
    failed.message = attachmentMessage(LocalStatus::failed);
    failed.images = {attachmentImage(0),
                     attachmentImage(1)};
    AttachmentStack* failedStack = failedWindow.show(failed);
    AttachmentImageTile* tile = failedStack->findChildren<AttachmentImageTile*>().first();
    EXPECT_TRUE(tile->showsFailureScrim());
    // A click and a direct call to open are both tried. Either one getting through would add an
    // index to opened.
    QTest::mouseClick(tile, Qt::LeftButton);
    tile->open();
    EXPECT_TRUE(failedWindow.opened.isEmpty());
}

struct CaptionWindow : test::ComposerWindow {
    MentionTextEditingController caption;
    int submitted = 0;
    AttachmentCaptionField* captionField = nullptr;

    // The chat id tells the field whose members to offer; the mention test relies on the default
    // g1 having some.
    explicit CaptionWindow(std::optional<QString> chatId = QStringLiteral("g1")) {
        captionField = new AttachmentCaptionField(container, caption, chatId, [this] { ++submitted; }, window.get());
        static_cast<QVBoxLayout*>(window->layout())->insertWidget(0, captionField);
        test::frames(2);
        // The editor gets the focus once the field has been laid out, and one more frame lets the
        // change take effect before a test sends keys.
        captionField->editor()->setFocus();
        test::frames(1);
    }
};

TEST(AttachmentCaptionField, enter_submits_shift_enter_breaks_and_a_composing_enter_stays_with_the_input_method) {
    CaptionWindow w;
    QPlainTextEdit* editor = w.captionField->editor();
    QTest::keyClicks(editor, QStringLiteral("one"));
    // Shift+Enter puts a line break into the caption and leaves the submit count at 0.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("two"));
    EXPECT_EQ(w.caption.text(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(w.submitted, 0);

    // Preedit text is still being composed and is not yet part of the document. Enter at this
    // point ends the composition, so "ni" joins the caption without a submit.
    QInputMethodEvent preedit(QString::fromUtf8("ni"), {});
    QApplication::sendEvent(editor, &preedit);
    test::frames(1);
    QTest::keyClick(editor, Qt::Key_Return);
    test::frames(1);
    EXPECT_EQ(w.submitted, 0) << "the Enter that commits a composition is the input method's";
    EXPECT_EQ(w.caption.text(), QStringLiteral("one\ntwoni")) << "it commits the composed text, no line break";

    // Qt::Key_Enter is the keypad key, while the steps above used Key_Return. With the composition
    // over it submits once and leaves the text unchanged.
    QTest::keyClick(editor, Qt::Key_Enter);
    test::frames(1);
    EXPECT_EQ(w.submitted, 1);
    EXPECT_EQ(w.caption.text(), QStringLiteral("one\ntwoni"));
}

TEST(AttachmentCaptionField, typing_at_offers_the_chats_members) {
    CaptionWindow w;
    // A bare @ is enough to open the picker; no letters of a name are needed. The frames that
    // follow give it time to appear.
    QTest::keyClicks(w.captionField->editor(), QStringLiteral("hi @"));
    test::frames(4);
    ASSERT_NE(w.captionField->mentionPicker(), nullptr);
    EXPECT_TRUE(w.captionField->mentionPicker()->isPickerOpen());
    QTest::keyClick(w.captionField->editor(), Qt::Key_Down);
    test::frames(2);
    QTest::keyClick(w.captionField->editor(), Qt::Key_Return);
    test::frames(4);
    EXPECT_EQ(w.submitted, 0) << "Enter picks the member while the picker is open";
    // The single run is the mention put in by the picker; an @ that was merely typed would leave
    // none.
    EXPECT_EQ(w.caption.runs().size(), 1);
}

TEST(AttachmentStackScreenshots, gallery_sets_with_a_caption) {
    const std::array<std::pair<const char*, bool>, 4> looks{{{"light_en", false}, {"dark_en", true}, {"light_zh", false},
                                                             {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        // Theme and locale are both set before the window and the stacks exist, so these are built
        // with the right colours and language.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        const bool zh = QString::fromUtf8(suffix).endsWith("zh");
        setActiveLocale(QLocale(zh ? QLocale::Chinese : QLocale::English));
        StackWindow w;
        QPalette colours = w.window->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        w.window->setPalette(colours);
        // A plain child or window only paints its palette colour over its whole area with this on;
        // the snapshot then has the theme's canvas behind the stacks.
        w.window->setAutoFillBackground(true);
        auto* row = new QHBoxLayout;
        static_cast<QVBoxLayout*>(w.window->layout())->insertLayout(0, row);
        AttachmentStackInputs mine;
        // A failed message with five images shows the failure look on rows of 3 and 2. The peer's
        // message next to it was sent and carries files, so its caption sits inside the file card.
        mine.message = attachmentMessage(LocalStatus::failed);
        mine.isMine = true;
        for (int i = 0; i < 5; ++i) mine.images.append(attachmentImage(i));
        mine.caption = new QLabel(zh ? QString::fromUtf8("周末的照片") : QStringLiteral("Photos from the weekend"));
        // Created without a parent: the row already belongs to the window's layout, so adding the
        // widget makes the window its parent. StackWindow::show is not used, as it places a single
        // stack only.
        row->addWidget(new AttachmentStack(w.container, mine), 0, Qt::AlignTop);
        AttachmentStackInputs peer;
        peer.message = attachmentMessage(LocalStatus::sent);
        peer.images = {attachmentImage(0), attachmentImage(1)};
        peer.files = {attachmentFile(zh ? QString::fromUtf8("季度报告.pdf") : QStringLiteral("Quarterly report.pdf"), 1536000),
                      attachmentFile(QStringLiteral("notes.txt"), 2048)};
        peer.caption = new QLabel(zh ? QString::fromUtf8("请看附件") : QStringLiteral("See the attachments"));
        row->addWidget(new AttachmentStack(w.container, peer), 0, Qt::AlignTop);
        test::frames(3);
        // Passes as soon as a snapshot is saved; judging the look is left to whoever opens the
        // images.
        EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("attachment_stack_") + suffix).isEmpty());
    }
    // Both settings outlive the test, so they go back to light and English for tests that run
    // later in the same process.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
