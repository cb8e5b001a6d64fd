// The kit's dialogs: the action bar stacking, Enter and Escape on each confirm form, the phrase
// form, input trimming, the update dialog by stage, the blocking loader, and their screenshots.
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/blocking_loader.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/framework/async/run_task.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/widgets/overlay_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::OverlayWindow;

// Opens each dialog in a test window and plays the user against it. Showing a dialog returns a
// pending task while its route is already on top of the window's stack, so a test can inspect the
// frame, send keys and clicks, and then finish the task with runTask to get the answer. Something
// has to close the dialog before that: a button, a key or the test itself. The loader has no
// answer to wait for, so its gallery picture uses the empty task below. The gallery runs the same
// steps for every look.
QCoro::Task<void> finishedAtOnce() { co_return; }

// Gives null when there is no route or when its content is not a dialog frame, so callers can
// assert on the result.
DialogFrame* frameOf(OverlayRoute* route) { return route ? qobject_cast<DialogFrame*>(route->content()) : nullptr; }

// Lists the labels in the order of buttons(), which is not the order on screen once the bar is
// stacked. Needs a frame with an action bar; actions() is null while an update installs.
QStringList buttonLabels(DialogFrame* frame) {
    QStringList labels;
    for (AppButton* button : frame->actions()->buttons()) labels.append(button->text());
    return labels;
}

TEST(DialogActionBarTest, buttons_share_a_row_until_they_need_more_than_the_dialog_width) {
    struct Case {
        const char* name;
        qreal widestLabel;
        int count;
        int windowWidth;
        bool fits;
    };
    // A 420-wide dialog has 372 for its buttons: two of 182 plus 8 just fit.
    const Case cases[] = {
        {"two short labels", 60, 2, 1000, true},
        {"exactly the width", 142, 2, 1000, true},
        {"one pixel over", 143, 2, 1000, false},
        {"narrow window", 60, 2, 300, false},
        {"three options", 75, 3, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dialogActionsFitInRow(c.widestLabel, c.count, c.windowWidth), c.fits);
    }
}

TEST(ConfirmDialogTest, a_long_confirm_label_stacks_the_buttons_with_confirm_on_top) {
    OverlayWindow w;
    auto asking = showAppConfirmDialog(
        w.page, {.title = QStringLiteral("Leave the group?"),
                 .message = QStringLiteral("You will stop receiving its messages."),
                 .confirmLabel = QStringLiteral("Leave the group and delete the whole history on this computer")});
    DialogFrame* frame = frameOf(w.top());
    ASSERT_TRUE(frame);
    // Stops here if the bar is still a row, since the position checks below mean nothing then.
    ASSERT_TRUE(frame->actions()->isStacked());
    // Stacking moves the buttons but keeps their list order: 0 is cancel and 1 is confirm, as in a
    // row.
    const QList<AppButton*> buttons = frame->actions()->buttons();
    EXPECT_LT(buttons[1]->y(), buttons[0]->y()) << "confirm stands above cancel";
    EXPECT_EQ(buttons[1]->width(), buttons[0]->width());
    test::saveSnapshot(*w.window, QStringLiteral("dialog_confirm_stacked"));
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(asking)));
}

TEST(ConfirmDialogTest, an_open_dialog_takes_the_new_language_for_its_fixed_texts) {
    OverlayWindow w;
    // Fixes the starting language, so the title and message are known English catalogue texts
    // whatever locale was active before.
    setActiveLocale(QLocale(QStringLiteral("en")));
    const AppLocalizations& english = activeAppLocalizations();
    auto asking = showAppConfirmDialog(w.page, {.title = english.settingsLogoutDialogTitle(),
                                                .message = english.settingsLogoutDialogContent(),
                                                .confirmLabel = QStringLiteral("Ann"),
                                                .destructive = true});
    OverlayRoute* route = w.top();
    ASSERT_TRUE(frameOf(route));

    // Changing the locale and telling the dialog are two steps here: the event is sent straight to
    // the route, which then has to look its texts up again.
    setActiveLocale(QLocale(QStringLiteral("ja")));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(route, &change);
    const AppLocalizations& japanese = activeAppLocalizations();
    QStringList shown;
    // Gathers the text of every label under the route, so the checks do not depend on which label
    // carries the title or the message.
    for (const QLabel* label : route->findChildren<QLabel*>()) shown << label->text();
    EXPECT_TRUE(shown.contains(japanese.settingsLogoutDialogTitle())) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(japanese.settingsLogoutDialogContent())) << shown.join(u'|').toStdString();
    EXPECT_EQ(buttonLabels(frameOf(route)), (QStringList{japanese.commonCancel(), QStringLiteral("Ann")}))
        << "the kit's own label follows; a text that is no catalogue entry stays";
    // The locale is shared by the whole process, so it goes back before the next test. The one
    // ASSERT stands before the switch to Japanese, so a failed check cannot skip this line.
    setActiveLocale(QLocale(QStringLiteral("en")));
    // The value given to close becomes the dialog's answer, which the next line reads from the
    // task.
    route->close(false);
    EXPECT_FALSE(runTask(std::move(asking)));
}

TEST(ConfirmDialogTest, enter_and_escape_by_form) {
    // Both phrase forms are destructive as well, since only plain clears that flag below. Enter is
    // therefore dead for a destructive dialog without a phrase but works again once the phrase has
    // been typed.
    enum class Form { plain, destructive, phraseTyped, phraseMissing };
    struct Case {
        const char* name;
        Form form;
        Qt::Key key;
        std::optional<bool> result;  ///< none: the dialog stays open
    };
    const Case cases[] = {
        {"plain enter confirms", Form::plain, Qt::Key_Return, true},
        {"plain keypad enter confirms", Form::plain, Qt::Key_Enter, true},
        {"plain escape refuses", Form::plain, Qt::Key_Escape, false},
        {"destructive enter does nothing", Form::destructive, Qt::Key_Return, std::nullopt},
        {"destructive escape refuses", Form::destructive, Qt::Key_Escape, false},
        {"typed phrase enter confirms", Form::phraseTyped, Qt::Key_Return, true},
        {"missing phrase enter does nothing", Form::phraseMissing, Qt::Key_Return, std::nullopt},
        {"phrase escape refuses", Form::phraseTyped, Qt::Key_Escape, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        AppConfirmDialogOptions options{.title = QStringLiteral("Delete account"),
                                        .message = QStringLiteral("This cannot be undone."),
                                        .confirmLabel = QStringLiteral("Delete"),
                                        .destructive = c.form != Form::plain};
        if (c.form == Form::phraseTyped || c.form == Form::phraseMissing) options.confirmPhrase = QStringLiteral("DELETE");
        auto asking = showAppConfirmDialog(w.page, options);
        OverlayRoute* route = w.top();
        // Keys go to whatever has the focus, so without this the presses below could miss the
        // dialog and the cases where nothing happens would pass for the wrong reason.
        ASSERT_EQ(OverlayRoute::of(QApplication::focusWidget()), route) << "the dialog takes the focus";
        // In the phrase form the focus is in the phrase field, so the typing needs no search for
        // it.
        if (c.form == Form::phraseTyped) QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("DELETE"));
        OverlayWindow::press(c.key);
        // Read straight after the key, before any event loop turn: a key that answers starts the
        // closing at once.
        EXPECT_EQ(route->isClosing(), c.result.has_value());
        // A dialog that stayed open still has a pending task, so Escape ends it. For the
        // destructive Enter case the route is not closing, Escape then refuses, and the answer is
        // false, which is what value_or(false) expects.
        if (!c.result) OverlayWindow::press(Qt::Key_Escape);
        EXPECT_EQ(runTask(std::move(asking)), c.result.value_or(false));
    }
}

TEST(ConfirmDialogTest, the_phrase_must_match_exactly_once_trimmed) {
    // Case matters, outer blanks do not, and extra letters or an empty field do not match. The
    // order takes the button from inactive to active and back again, so a button that stayed
    // active after a match would be caught.
    const std::pair<const char*, bool> cases[] = {
        {"delete", false}, {" DELETE ", true}, {"DELETE", true}, {"DELETED", false}, {"", false}};
    OverlayWindow w;
    auto asking = showAppConfirmDialog(w.page, {.title = QStringLiteral("Delete account"),
                                                .message = QStringLiteral("Type the phrase."),
                                                .confirmLabel = QStringLiteral("Delete"),
                                                .confirmPhrase = QStringLiteral("DELETE"),
                                                .destructive = true});
    DialogFrame* frame = frameOf(w.top());
    auto* field = frame->findChild<QLineEdit*>();
    // value(1) gives null when there is no second button, where an index would abort, so the
    // ASSERT below can report it.
    AppButton* confirm = frame->actions()->buttons().value(1);
    ASSERT_TRUE(field && confirm);
    EXPECT_EQ(confirm->kind(), AppButtonKind::danger);
    for (const auto& [typed, enabled] : cases) {
        SCOPED_TRACE(typed);
        // setText emits textChanged just as typing does, so the button is updated before the next
        // line reads it.
        field->setText(QString::fromLatin1(typed));
        EXPECT_EQ(!confirm->isInactive(), enabled);
    }
    // The last case left the field empty and confirm inactive, so the phrase goes in again before
    // the click.
    field->setText(QStringLiteral("DELETE"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(asking)));
}

TEST(InputDialogTest, saving_trims_and_blank_text_needs_allow_empty) {
    struct Case {
        const char* name;
        QString typed;
        bool allowEmpty;
        bool byEnter;
        // None stands for a cancelled dialog, which differs from an accepted but empty text.
        std::optional<QString> result;
    };
    // The two blank cases type the same three spaces and differ in allowEmpty: without it the save
    // button gives no result, with it the trimmed text is accepted.
    const Case cases[] = {
        {"trimmed", QStringLiteral("  Team notes  "), false, false, QStringLiteral("Team notes")},
        {"enter saves too", QStringLiteral("Team"), false, true, QStringLiteral("Team")},
        {"blank is a cancel", QStringLiteral("   "), false, false, std::nullopt},
        {"blank allowed", QStringLiteral("   "), true, true, QString("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        auto asking = showAppInputDialog(w.page, {.title = QStringLiteral("Rename"), .hint = QStringLiteral("Name"),
                                                  .initialValue = QStringLiteral("Old"), .allowEmpty = c.allowEmpty});
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(field) << "the field has the focus";
        // The typed text replaces the selection. Were "Old" not selected, the first case would end
        // as "Old  Team notes" and not "Team notes".
        EXPECT_EQ(field->selectedText(), QStringLiteral("Old")) << "the initial text is selected";
        QTest::keyClicks(field, c.typed);
        if (c.byEnter) {
            OverlayWindow::press(Qt::Key_Return);
        } else {
            QTest::mouseClick(frameOf(w.top())->actions()->buttons().value(1), Qt::LeftButton);
        }
        const std::optional<QString> result = runTask(std::move(asking));
        EXPECT_EQ(result, c.result);
        if (result) {
            // Needed besides the comparison above, because QString treats a null and an empty
            // string as equal. An accepted blank has to be a real, non-null string.
            EXPECT_FALSE(result->isNull());
        }
    }
}

TEST(ChoiceDialogTest, an_option_answers_its_value_and_escape_answers_nothing) {
    OverlayWindow w;
    // The third field marks an option as the primary one, which gives its button the primary kind
    // checked below.
    const QList<AppDialogOption> options{{QStringLiteral("Don't ask again"), QStringLiteral("never")},
                                         {QStringLiteral("Add as sticker"), QStringLiteral("add"), true}};
    auto picking = showAppChoiceDialog(w.page, QStringLiteral("Add to your stickers"),
                                       QStringLiteral("This image would make a good sticker"), options);
    DialogFrame* frame = frameOf(w.top());
    // The dialog puts its own Cancel in front, so option i is button i + 1: button 2 below is the
    // second option and answers "add".
    EXPECT_EQ(buttonLabels(frame), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Don't ask again"),
                                                QStringLiteral("Add as sticker")}));
    EXPECT_EQ(frame->actions()->buttons()[2]->kind(), AppButtonKind::primary);
    QTest::mouseClick(frame->actions()->buttons()[2], Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(picking)), std::optional<QVariant>(QStringLiteral("add")));

    // The first dialog is finished by now, so the same window can carry a second one, this time
    // without a message.
    auto dismissing = showAppChoiceDialog(w.page, QStringLiteral("Add to your stickers"), QString(), options);
    OverlayWindow::press(Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(dismissing)), std::nullopt);
}

TEST(UpdateDialogTest, a_forced_update_offers_no_way_out) {
    OverlayWindow w;
    int updates = 0;
    auto showing = showAppUpdateDialog(w.page, {.force = true, .fromBuild = 120, .toBuild = 131,
                                                .version = QStringLiteral("2.4.0"), .onUpdate = [&] { ++updates; }});
    OverlayRoute* route = w.top();
    DialogFrame* frame = frameOf(route);
    EXPECT_EQ(buttonLabels(frame), QStringList{QStringLiteral("Update now")});
    OverlayWindow::press(Qt::Key_Escape);
    // A point near the corner of the route lies outside the centred frame, so the click lands on
    // the barrier.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(route->isClosing()) << "neither Escape nor the barrier closes it";
    QTest::mouseClick(frame->actions()->buttons()[0], Qt::LeftButton);
    // Gives the click two frames to take effect, so a dialog that closed a little later would also
    // be caught below.
    test::frames(2);
    EXPECT_EQ(updates, 1);
    EXPECT_FALSE(route->isClosing()) << "a forced update keeps the dialog up";
    // No user action ends a forced dialog, so the test closes the route itself to let the task
    // finish.
    route->close();
    runTask(std::move(showing));
}

TEST(UpdateDialogTest, the_dialog_follows_the_stage) {
    OverlayWindow w;
    // The dialog is given the address of this value and follows it, so it has to live until the
    // task is finished in the last line.
    AppUpdateStageValue stage;
    int cancels = 0;
    auto showing = showAppUpdateDialog(w.page, {.toBuild = 131, .version = QStringLiteral("2.4.0"),
                                                .onCancelDownload = [&] { ++cancels; }, .stage = &stage});
    OverlayRoute* route = w.top();
    DialogFrame* frame = frameOf(route);
    // A stage object that has not been set yet still shows the ordinary offer with its two
    // buttons.
    EXPECT_EQ(buttonLabels(frame), (QStringList{QStringLiteral("Later"), QStringLiteral("Update now")}));
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(route->isClosing()) << "a staged dialog ignores the barrier";

    // The first number is what has arrived and the second the total; a total of 0 counts as
    // unknown.
    stage.setStage(AppUpdateDownloading::of(10, 0));
    // The frame gives the dialog time to rebuild for the new stage before its children are
    // searched.
    test::frames(1);
    auto* bar = frame->findChild<LinearProgressIndicator*>();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->value().has_value()) << "an unknown total runs the bar indeterminately";
    bool unknownShown = false;
    // Compares the whole text, so a label that added a figure for the unknown total would not
    // count.
    for (QLabel* label : frame->findChildren<QLabel*>()) unknownShown |= label->text() == QStringLiteral("Downloading…");
    EXPECT_TRUE(unknownShown);
    OverlayWindow::press(Qt::Key_Escape);
    EXPECT_FALSE(route->isClosing()) << "no Escape while a stage shows";
    // Button 0 changes its meaning with the stage: while downloading it cancels the download,
    // before and after that it is Later.
    QTest::mouseClick(frame->actions()->buttons()[0], Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(cancels, 1);

    stage.setStage(AppUpdateDownloading::of(50, 200));
    test::frames(1);
    // 50 of 200 is 0.25. The bar is looked up again because the pointer from before the stage
    // change may not be the one now shown.
    EXPECT_EQ(frame->findChild<LinearProgressIndicator*>()->value(), std::optional<qreal>(0.25));
    stage.setStage(AppUpdateInstalling{});
    test::frames(1);
    EXPECT_EQ(frame->actions(), nullptr) << "installing has no buttons";
    stage.setStage(AppUpdateFailed{});
    test::frames(1);
    EXPECT_EQ(buttonLabels(frame), (QStringList{QStringLiteral("Later"), QStringLiteral("Download in browser")}));
    // Once the update has failed, Later ends the dialog, so the task below can finish.
    QTest::mouseClick(frame->actions()->buttons()[0], Qt::LeftButton);
    runTask(std::move(showing));
}

TEST(BlockingLoaderTest, hiding_closes_the_loader_under_a_dialog_opened_above_it) {
    OverlayWindow w;
    // The container hands out a pointer to its shared pointer; the copy keeps the service alive
    // for the whole test.
    const std::shared_ptr<BlockingLoaderService> loader = *w.container.read(forwardBlockingLoaderProvider);
    ASSERT_TRUE(loader);
    LoaderMessage message(QStringLiteral("Preparing 0/3"));
    loader->showBlockingLoader(w.page, &message);
    // Remembered now, because top() gives the confirm dialog once that has opened above the
    // loader.
    OverlayRoute* loaderRoute = w.top();
    OverlayWindow::press(Qt::Key_Escape);
    QTest::mouseClick(loaderRoute, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(loaderRoute->isClosing()) << "the user cannot dismiss a loader";
    // The loader was given the address of the message, so changing the text updates the open label
    // without showing the loader again.
    message.setText(QStringLiteral("Preparing 2/3"));
    EXPECT_EQ(loaderRoute->findChild<QLabel*>(QStringLiteral("blockingLoaderMessage"))->text(),
              QStringLiteral("Preparing 2/3"));

    // Puts a dialog above the loader, so a hide that simply closed the topmost route would close
    // the wrong one.
    auto asking = showAppConfirmDialog(w.page, {.title = QStringLiteral("Continue?"), .message = QString(),
                                                .confirmLabel = QStringLiteral("OK")});
    OverlayRoute* dialog = w.top();
    // The context is null, so the service has to find the route from what it remembers of its own
    // loader.
    loader->hideBlockingLoader(nullptr);
    EXPECT_TRUE(loaderRoute->isClosing());
    EXPECT_FALSE(dialog->isClosing());
    // The loader leaves the list of routes at once, although its route object can still be asked
    // whether it is closing.
    EXPECT_EQ(w.stack().routes(), QList<OverlayRoute*>{dialog});
    loader->hideBlockingLoader(w.page);
    EXPECT_FALSE(dialog->isClosing()) << "a second hide has no loader left to close";
    OverlayWindow::press(Qt::Key_Return);
    EXPECT_TRUE(runTask(std::move(asking)));
}

TEST(DialogGalleryTest, gallery_each_dialog_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        const QString suffix = QString::fromLatin1(look.suffix);
        const AppLocalizations& texts = activeAppLocalizations();
        // open is generic because the dialogs' tasks differ in result type: a bool, an optional
        // text, an optional value or nothing. Each picture gets a window of its own, and the
        // dialog is closed and its task finished before that window goes.
        const auto shoot = [&](const QString& name, auto open) {
            OverlayWindow w(QSize(640, 520));
            auto task = open(w.page);
            test::frames(2);
            test::saveSnapshot(*w.window, name + QLatin1Char('_') + suffix);
            w.top()->close();
            runTask(std::move(task));
        };
        shoot(QStringLiteral("dialog_confirm"), [&](QWidget* page) {
            return showAppConfirmDialog(page, {.title = texts.commonDelete(), .message = texts.errorGeneric(),
                                               .confirmLabel = texts.commonDelete(), .destructive = true});
        });
        shoot(QStringLiteral("dialog_phrase"), [&](QWidget* page) {
            return showAppConfirmDialog(page, {.title = texts.commonDelete(), .message = texts.errorGeneric(),
                                               .confirmLabel = texts.commonDelete(),
                                               .confirmPhrase = QStringLiteral("DELETE"), .destructive = true});
        });
        shoot(QStringLiteral("dialog_input"), [&](QWidget* page) {
            return showAppInputDialog(page, {.title = texts.commonSave(), .hint = texts.commonSave(),
                                             .initialValue = QStringLiteral("Ostrel")});
        });
        shoot(QStringLiteral("dialog_update"), [&](QWidget* page) {
            return showAppUpdateDialog(page, {.changelog = QString(), .fromBuild = 120, .toBuild = 131,
                                              .version = QStringLiteral("2.4.0")});
        });
        shoot(QStringLiteral("dialog_choice"), [&](QWidget* page) {
            return showAppChoiceDialog(page, texts.commonMore(), texts.errorGeneric(),
                                       {{texts.contactsAddFriend(), 0}, {texts.commonSave(), 1, true}});
        });
        AppUpdateStageValue stage;
        // Set before the dialog opens, so it starts in the downloading stage: 3 MiB of 8 MiB, a
        // bar at 0.375.
        stage.setStage(AppUpdateDownloading::of(3 << 20, 8 << 20));
        shoot(QStringLiteral("dialog_update_downloading"), [&](QWidget* page) {
            return showAppUpdateDialog(page, {.toBuild = 131, .version = QStringLiteral("2.4.0"), .stage = &stage});
        });
        LoaderMessage progress(texts.chatForwardPreparing(1, 3));
        const std::shared_ptr<BlockingLoaderService> loader = makeBlockingLoaderService();
        shoot(QStringLiteral("blocking_loader"), [&](QWidget* page) {
            loader->showBlockingLoader(page, &progress);
            // Showing a loader gives no task back, so this finished one satisfies shoot, which
            // closes the loader's route itself and never asks the service to hide it.
            return finishedAtOnce();
        });
    }
}

}  // namespace
}  // namespace ostrel
