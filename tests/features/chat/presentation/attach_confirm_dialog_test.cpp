/*
 * Drives the attachment confirm dialog with drops, clicks and keys in a test window. show starts a
 * task that stays pending while the dialog is up; a test gets the dialog through open, acts on it,
 * and then takes the outcome with runTask. Cancelling yields no result, sending yields the files
 * and the caption. Theme and locale are shared by the whole process, so the screenshot test sets
 * both for each look and puts them back at the end.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/snack_host.h"
#include "app/features/chat/presentation/media/attach_confirm_dialog.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/features/chat/presentation/mention_overlay_controller.h"
#include "app/framework/async/run_task.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/composer_window.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct ConfirmWindow : test::ComposerWindow {
    // The temporary directory is deleted with this object, and everything touch has written goes
    // with it.
    QTemporaryDir files;

    // Construction switches the active locale to English, which the literal "Send 0 files" relies
    // on. A test that wants another language has to set it afterwards.
    ConfirmWindow() : test::ComposerWindow({720, 640}) { setActiveLocale(QLocale(QLocale::English)); }

    // Returns the full path of a file of size bytes. The QFile closes when it goes out of scope,
    // so the content is written out before the caller uses the path.
    QString touch(const QString& name, qint64 size = 10) {
        QFile out(files.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        return out.fileName();
    }
    QList<ForwardConfirmFile> listed(int count) {
        QList<ForwardConfirmFile> list;
        for (int i = 0; i < count; ++i) list.append({touch(QStringLiteral("kept-%1.pdf").arg(i)), QStringLiteral("kept-%1.pdf").arg(i), 0});
        return list;
    }
    // Call show first: the dialog is looked up among the window's children, not taken from the
    // task. If there is none, the failure is recorded and null comes back, so callers assert
    // before going on.
    DesktopAttachConfirmDialog* open(QCoro::Task<std::optional<AttachConfirmResult>>&) {
        test::frames(2);
        auto* dialog = window->findChild<DesktopAttachConfirmDialog*>();
        EXPECT_NE(dialog, nullptr);
        scheduler->advance(std::chrono::milliseconds(40));
        return dialog;
    }
    QString snack() { return SnackHost::forContext(composerBox) ? SnackHost::forContext(composerBox)->message() : QString(); }
    // Sends the enter event before the drop, the order in which Qt delivers them to a drop target.
    // sendEvent returns only after handling, and the events do not own the mime data, so it is
    // deleted here once both are done.
    void drop(DesktopAttachConfirmDialog* dialog, const QStringList& paths) {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
        mime->setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &enter);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &event);
        delete mime;
        test::frames(1);
    }
};

TEST(DesktopAttachConfirmDialog, drops_fill_up_to_ten_refuse_folders_and_an_empty_list_cannot_send) {
    ConfirmWindow w;
    auto opening = DesktopAttachConfirmDialog::show(w.container, w.composerBox, w.listed(3), QString(), std::nullopt);
    DesktopAttachConfirmDialog* dialog = w.open(opening);
    ASSERT_NE(dialog, nullptr);
    const AppLocalizations& l10n = activeAppLocalizations();

    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve.append(w.touch(QStringLiteral("drop-%1.txt").arg(i)));
    w.drop(dialog, twelve);
    // 3 listed and 12 dropped would make 15. The list stops at 10, so positions 3 to 9 hold drop-0
    // to drop-6 and the last five files are left out, with a notice.
    ASSERT_EQ(dialog->files().size(), 10);
    EXPECT_EQ(dialog->files()[3].name, QStringLiteral("drop-0.txt"));
    EXPECT_EQ(dialog->files()[9].name, QStringLiteral("drop-6.txt"));
    EXPECT_EQ(w.snack(), l10n.chatAttachmentCapNotice(10));
    EXPECT_EQ(dialog->sendButton()->text(), l10n.chatAttachSendCount(10));

    // Takes 8 of the 10 off the end. Two remain, so the next drop has room and cannot run into the
    // cap.
    for (int i = 0; i < 8; ++i) dialog->removeAt(int(dialog->files().size()) - 1);
    ASSERT_TRUE(QDir(w.files.path()).mkdir(QStringLiteral("folder")));
    // The folder is refused with its own notice, but the two files dropped along with it are still
    // taken: 2 + 2 = 4.
    w.drop(dialog, {w.files.filePath(QStringLiteral("folder")), w.touch("a.png"), w.touch("b.txt")});
    EXPECT_EQ(dialog->files().size(), 4);
    EXPECT_EQ(dialog->files().back().name, QStringLiteral("b.txt"));
    EXPECT_EQ(w.snack(), l10n.chatFolderDropUnsupported());

    // The button list is read anew on each pass because every removal changes it.
    while (!dialog->removeButtons().isEmpty()) {
        QTest::mouseClick(dialog->removeButtons().first(), Qt::LeftButton);
        test::frames(1);
    }
    EXPECT_TRUE(dialog->files().isEmpty());
    EXPECT_FALSE(dialog->sendButton()->isEnabled());
    EXPECT_EQ(dialog->sendButton()->text(), QStringLiteral("Send 0 files"));
    QTest::keyClick(dialog, Qt::Key_Return);
    test::frames(1);
    EXPECT_NE(w.window->findChild<DesktopAttachConfirmDialog*>(), nullptr) << "Enter with nothing listed keeps it open";
    // The task is still pending, as Enter had no effect. Cancelling completes it, and runTask then
    // returns an empty optional.
    dialog->cancel();
    EXPECT_FALSE(runTask(std::move(opening)).has_value());
}

TEST(DesktopAttachConfirmDialog, a_mention_caption_comes_back_composed_and_a_plain_one_as_text) {
    ConfirmWindow w;
    auto opening = DesktopAttachConfirmDialog::show(w.container, w.composerBox, w.listed(2), QStringLiteral("for "),
                                                    QStringLiteral("g1"));
    DesktopAttachConfirmDialog* dialog = w.open(opening);
    ASSERT_NE(dialog, nullptr);
    QPlainTextEdit* editor = dialog->captionField()->editor();
    editor->setFocus();
    // Typing has to go on after the prefilled "for ", so that the @ follows a space and starts a
    // mention.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("@Bo"));
    test::frames(4);
    ASSERT_TRUE(dialog->captionField()->mentionPicker()->isPickerOpen());
    // Down moves the highlight in the picker and Return takes the highlighted member. While the
    // picker is open, Return does not reach the dialog's send action.
    QTest::keyClick(editor, Qt::Key_Down);
    test::frames(2);
    QTest::keyClick(editor, Qt::Key_Return);
    test::frames(4);
    EXPECT_NE(w.window->findChild<DesktopAttachConfirmDialog*>(), nullptr) << "Enter picked the member";
    // With the picker closed, the same key now sends, which completes the task with both files and
    // a caption holding the mention of u2.
    QTest::keyClick(editor, Qt::Key_Return);
    const std::optional<AttachConfirmResult> result = runTask(std::move(opening));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->files.size(), 2);
    ASSERT_EQ(result->caption.mentions.size(), 1);
    EXPECT_EQ(result->caption.mentions[0].userId, QStringLiteral("u2"));

    auto plain = DesktopAttachConfirmDialog::show(w.container, w.composerBox, w.listed(1), QStringLiteral("just text"),
                                                  std::nullopt);
    // open finds the dialog by type alone, so this relies on the first one having left the window
    // by now.
    DesktopAttachConfirmDialog* second = w.open(plain);
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second->sendButton(), Qt::LeftButton);
    const std::optional<AttachConfirmResult> text = runTask(std::move(plain));
    ASSERT_TRUE(text);
    // Without mentions the result equals a plain text caption, not a composed one.
    EXPECT_EQ(text->caption, CaptionContent::text(QStringLiteral("just text")));
}

TEST(AttachConfirmDialogScreenshots, gallery_files_and_a_caption) {
    const std::array<std::pair<const char*, bool>, 4> looks{{{"light_en", false}, {"dark_en", true}, {"light_zh", false},
                                                             {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        // The theme is set before the window is built, so its widgets are created under the look
        // being captured.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        ConfirmWindow w;
        const bool zh = QString::fromUtf8(suffix).endsWith("zh");
        // Has to follow the construction of the window, which sets English; the other way round
        // the Chinese looks would come out in English.
        setActiveLocale(QLocale(zh ? QLocale::Chinese : QLocale::English));
        QList<ForwardConfirmFile> files{
            {w.touch("photo.jpg", 240000), QStringLiteral("photo.jpg"), 0},
            {w.touch("report.pdf", 1536000), zh ? QString::fromUtf8("季度报告.pdf") : QStringLiteral("Quarterly report.pdf"), 0},
            {w.touch("notes.txt", 2048), QStringLiteral("notes.txt"), 0},
        };
        auto opening = DesktopAttachConfirmDialog::show(w.container, w.composerBox, files,
                                                        zh ? QString::fromUtf8("请查收") : QStringLiteral("Here you go"),
                                                        std::nullopt);
        DesktopAttachConfirmDialog* dialog = w.open(opening);
        ASSERT_NE(dialog, nullptr);
        test::frames(3);
        // Only asks that a snapshot was saved. No pixels are compared, so a changed look does not
        // fail here.
        EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("attach_confirm_dialog_") + suffix).isEmpty());
        dialog->cancel();
        // Brings the cancelled task to its end while the window still exists; the result is not
        // needed.
        runTask(std::move(opening));
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
