// The profile editor (dirtiness, the server's profile, refused blanks, the avatar shown only once
// the account uses it) and the e-mail binding pages (where errors show, what a wrong code does,
// one bind at a time, closing both pages, the resend wait on fake time).
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/image_crop_view.h"
#include "app/core/widgets/image_cropper_page.h"
#include "app/features/auth/presentation/auth_widgets.h"
#include "app/features/settings/presentation/bind_email_pages.h"
#include "app/features/settings/presentation/edit_profile_desktop.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/settings/settings_page_harness.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The editor hangs straight on the harness's anchor with no sheet around it, so a test calls its
// tasks and reads its fields directly.
class ProfileEditorTest : public SettingsPageHarness {
protected:
    // The editor loads the server's profile by itself, and the three frames give that answer time
    // to reach the fields. A test that wants a certain profile must therefore set profiles->me
    // before calling this. The anchor owns the editor, so nothing here deletes it.
    EditProfileDesktop* openEditor() {
        auto* editor = new EditProfileDesktop(container, anchor);
        editor->resize(560, 520);
        editor->show();
        frames(3);
        return editor;
    }
};

TEST_F(ProfileEditorTest, save_shows_only_for_a_real_change_and_blank_names_are_refused) {
    signIn();
    profiles->me = JsonValue(Json{{"nickname", ""}, {"bio", "Hi there"}});
    EditProfileDesktop* editor = openEditor();
    // The cases below build on whatever name the sign-in gave, so the test does not depend on a
    // fixed nickname.
    const QString start = editor->nicknameField()->text();
    EXPECT_FALSE(start.isEmpty()) << "an empty server nickname keeps the signed-in user's";
    EXPECT_EQ(editor->taglineField()->text(), "Hi there") << "the server's tagline replaces the field";
    EXPECT_FALSE(editor->saveButton()->isVisible());

    // Both fields are compared trimmed with the loaded values: the start name plus two spaces is
    // no change, while the name plus "x" is one. The cases run in order on the same editor, and
    // the last one leaves "Bye" in the tagline for the saves further down.
    struct Case {
        QString nickname;
        QString tagline;
        bool dirty;
    } cases[] = {
        {start + QStringLiteral("x"), QStringLiteral("Hi there"), true},
        {start + QStringLiteral("  "), QStringLiteral("Hi there"), false},
        {start, QStringLiteral(" Hi there "), false},
        {start, QStringLiteral("Bye"), true},
    };
    for (const Case& c : cases) {
        editor->nicknameField()->setText(c.nickname);
        editor->taglineField()->setText(c.tagline);
        EXPECT_EQ(editor->saveButton()->isVisible(), c.dirty) << c.nickname.toStdString() << "|" << c.tagline.toStdString();
    }

    // Three spaces trim to nothing. The tagline still differs from the server's, so it is the
    // blank name that stops this save, not a lack of changes.
    editor->nicknameField()->setText(QStringLiteral("   "));
    env.run(editor->save());
    EXPECT_TRUE(profiles->updates.isEmpty()) << "blanks make no call";
    EXPECT_EQ(snackTexts().value(0), activeAppLocalizations().profileNicknameEmpty());

    editor->nicknameField()->setText(QStringLiteral("  Kim  "));
    env.run(editor->save());
    ASSERT_EQ(profiles->updates.size(), 1);
    EXPECT_EQ(profiles->updates[0].nickname, QStringLiteral("Kim"));
    // "Bye" was left in the field by the last case of the table, so one save carries both fields.
    EXPECT_EQ(profiles->updates[0].bio, QStringLiteral("Bye"));
    EXPECT_FALSE(profiles->updates[0].avatarUrl.has_value()) << "only the given keys";
    EXPECT_FALSE(editor->saveButton()->isVisible()) << "what was saved is the new baseline";
    saveSnapshot(*editor, QStringLiteral("settings_profile_editor"));
}

// Encodes a real PNG, because the cropper has to decode the bytes before it has an image to crop.
QByteArray pictureBytes() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(ProfileEditorTest, the_uploaded_avatar_shows_only_once_the_account_uses_it) {
    signIn();
    EditProfileDesktop* editor = openEditor();
    const QString before = editor->avatarPicker()->avatarUrl();

    // Cancelled at the picker: nothing changes and no spinner stays.
    env.run(editor->changeAvatar());
    // picker->picked is still empty, which the fake returns as a cancelled pick. The task then
    // ends without a cropper page, so it can simply be run to its end.
    EXPECT_EQ(picker->calls, 1);
    EXPECT_FALSE(editor->avatarPicker()->uploading());
    EXPECT_TRUE(profiles->updates.isEmpty());

    // Uploaded, but the account refuses it: the old picture stays.
    picker->picked = PickedImage{QStringLiteral("me.png"), pictureBytes()};
    // This failure stays set and hits each update until it is cleared, unlike the e-mail fake's
    // queues, which use up one entry per call.
    profiles->updateFailure = std::make_exception_ptr(AppException(QStringLiteral("profile is locked")));
    auto outcome = std::make_shared<detail::TaskOutcome<void>>();
    // The task is captured and not run to its end, because it cannot finish until the test itself
    // presses crop on the page that it opens.
    detail::capture(editor->changeAvatar(), outcome);
    ImageCropperPage* cropper = nullptr;
    // Waiting for the page alone is not enough: crop() needs the decoded picture, hence the
    // hasImage() check.
    ASSERT_TRUE(waitUntil([&] {
        const auto pages = window->findChildren<ImageCropperPage*>();
        cropper = pages.isEmpty() ? nullptr : pages.last();
        return cropper && cropper->cropView()->hasImage();
    }));
    cropper->crop();
    ASSERT_TRUE(env.waitFor([&] { return outcome->done; }, 10s));
    // The fake records an update before it throws, so the refused one counts and its avatar
    // address can be checked.
    ASSERT_EQ(profiles->updates.size(), 1);
    ASSERT_TRUE(profiles->updates[0].avatarUrl.has_value());
    EXPECT_EQ(editor->avatarPicker()->avatarUrl(), before) << "the account does not use the upload";
    EXPECT_FALSE(editor->uploadedAvatarUrl().has_value());
    EXPECT_FALSE(editor->avatarPicker()->uploading());
    EXPECT_TRUE(snackTexts().last().startsWith(QStringLiteral("Couldn't update avatar: ")));

    // Accepted: the new picture shows.
    profiles->updateFailure = nullptr;
    // A fresh outcome is needed, since the first one is already done and the wait below would end
    // at once.
    outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(editor->changeAvatar(), outcome);
    ASSERT_TRUE(waitUntil([&] {
        const auto pages = window->findChildren<ImageCropperPage*>();
        cropper = pages.isEmpty() ? nullptr : pages.last();
        // A page from the first crop may still be among the window's children with its image
        // loaded, so this wait also asks for a visible one.
        return cropper && cropper->isVisible() && cropper->cropView()->hasImage();
    }));
    cropper->crop();
    ASSERT_TRUE(env.waitFor([&] { return outcome->done; }, 10s));
    // One refused update and one accepted. The picker still holds the same picture, so the second
    // attempt needed no new setup there.
    ASSERT_EQ(profiles->updates.size(), 2);
    EXPECT_EQ(editor->avatarPicker()->avatarUrl(), *profiles->updates[1].avatarUrl);
    EXPECT_EQ(snackTexts().last(), activeAppLocalizations().profileAvatarUpdated());
}

class EmailBindingTest : public SettingsPageHarness {
protected:
    // A real sheet is used so that the value the pages close with arrives in sheetOutcome.
    BindEmailPage* openAddressPage() {
        auto* page = new BindEmailPage(container);
        showInSheet(page, QStringLiteral("Add email"), DesktopModalSize::compact);
        return page;
    }
    // Looks the page up by type in the whole window, because the address page opens it and hands
    // out no pointer. Null means that no code page was opened.
    BindEmailVerifyPage* codePage() const {
        const auto pages = window->findChildren<BindEmailVerifyPage*>();
        return pages.isEmpty() ? nullptr : pages.last();
    }
    // setText replaces the whole code in one change, as a paste would, so going from "12345" to
    // "123456" is a single edit.
    void typeCode(BindEmailVerifyPage* page, const QString& code) {
        page->cells()->field()->setText(code);
        frames(2);
    }
};

TEST_F(EmailBindingTest, address_errors_show_inline_or_as_a_snack_by_their_code) {
    const AppLocalizations& l10n = activeAppLocalizations();
    BindEmailPage* page = openAddressPage();
    // An empty inlineError or snack means that none is expected: value(0) on an empty list gives a
    // null string, which equals an empty one. All cases use the same page, so the third also shows
    // that the second's inline error has gone.
    struct Case {
        QString address;
        std::exception_ptr failure;
        QString inlineError;
        QString snack;
    } cases[] = {
        {QStringLiteral("not-an-address"), nullptr, l10n.authEmailInvalid(), {}},
        {QStringLiteral("taken@example.com"), apiError(10023), l10n.authEmailTaken(), {}},
        {QStringLiteral("second@example.com"), apiError(10025), {}, l10n.authEmailAlreadyBound()},
    };
    for (const Case& c : cases) {
        snacks->snacks.clear();
        // Nothing is queued for the malformed address. It does not reach the fake, so an entry
        // would stay in the queue and be taken by the next case.
        if (c.failure) emails->sendFailures.append(c.failure);
        page->field()->setText(c.address);
        env.run(page->send());
        EXPECT_EQ(page->underline()->error(), c.inlineError) << c.address.toStdString();
        EXPECT_EQ(snackTexts().value(0), c.snack) << c.address.toStdString();
        EXPECT_FALSE(page->sending());
        EXPECT_EQ(codePage(), nullptr);
    }
    EXPECT_EQ(emails->sends.size(), 2) << "an invalid address is never sent";
    saveSnapshot(*window, QStringLiteral("settings_bind_email_taken"));
}

TEST_F(EmailBindingTest, a_wrong_code_clears_the_cells_and_a_right_one_closes_both_pages) {
    const AppLocalizations& l10n = activeAppLocalizations();
    BindEmailPage* page = openAddressPage();
    page->field()->setText(QStringLiteral("Kim@Example.com"));
    // The test goes on at the code page without waiting for this task to end.
    detail::capture(page->send(), std::make_shared<detail::TaskOutcome<void>>());
    ASSERT_TRUE(waitUntil([&] { return codePage() != nullptr; }));
    BindEmailVerifyPage* verify = codePage();
    // The address typed with capitals goes out in lower case.
    EXPECT_EQ(emails->sends, QStringList{QStringLiteral("kim@example.com")});

    // The refusal must be queued before the sixth digit is typed, because a full code is sent
    // without any button.
    emails->bindFailures.append(apiError(10012));
    typeCode(verify, QStringLiteral("12345"));
    EXPECT_TRUE(emails->binds.isEmpty()) << "five digits send nothing";
    typeCode(verify, QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return !verify->submitting(); }));
    EXPECT_EQ(verify->cells()->code(), QString()) << "the cells are cleared";
    EXPECT_EQ(verify->errorLabel()->text(), l10n.authSmsWrongCode());
    saveSnapshot(*window, QStringLiteral("settings_bind_email_wrong_code"));

    // Digits typed while a bind runs send nothing more; success closes both pages at once.
    emails->bindDelay = 2s;
    typeCode(verify, QStringLiteral("654321"));
    EXPECT_TRUE(verify->submitting());
    typeCode(verify, QStringLiteral("654329"));
    // The two binds are the refused 123456 and the running 654321. The code 654329 is complete
    // too, but it came while the page was submitting.
    EXPECT_EQ(emails->binds.size(), 2);
    lapse(2000);
    EXPECT_TRUE(env.waitFor([&] { return sheetOutcome->done; }));
    EXPECT_EQ(emails->binds.size(), 2);
    ASSERT_TRUE(sheetOutcome->value.has_value());
    EXPECT_TRUE(sheetOutcome->value->toBool()) << "the sheet closes with true";
    // No route is left on the overlay stack, so the address page beneath has closed along with the
    // code page.
    EXPECT_EQ(topRoute(), nullptr);
}

TEST_F(EmailBindingTest, a_refused_resend_waits_as_long_as_the_service_asks) {
    // The page is opened without the address page, so no send is recorded, yet its resend wait
    // starts in full.
    auto* verify = new BindEmailVerifyPage(container, AuthCredential::email(QStringLiteral("kim@example.com")));
    showInSheet(verify, QStringLiteral("Enter code"), DesktopModalSize::compact);
    EXPECT_EQ(verify->remainingSeconds(), 60);
    env.run(verify->resend());
    EXPECT_TRUE(emails->sends.isEmpty()) << "no resend before the wait is over";

    lapse(60'000);
    EXPECT_EQ(verify->remainingSeconds(), 0);
    // 25 differs from the page's own 60 seconds, so the check below can tell which of the two
    // waits was used.
    emails->sendFailures.append(apiError(10011, Json{{"retry_after_seconds", 25}}));
    env.run(verify->resend());
    EXPECT_EQ(emails->sends.size(), 1);
    EXPECT_EQ(verify->remainingSeconds(), 25);
    EXPECT_FALSE(snackTexts().isEmpty());
    lapse(25'000);
    EXPECT_EQ(verify->remainingSeconds(), 0);

    // This exception carries no retry time, so there is nothing to count down and the user may try
    // again at once.
    emails->sendFailures.append(std::make_exception_ptr(AppException(QStringLiteral("offline"))));
    env.run(verify->resend());
    EXPECT_EQ(verify->remainingSeconds(), 0) << "a failure without a wait leaves the button enabled";
    // The queued failure was used up by the call before, so this send succeeds.
    env.run(verify->resend());
    EXPECT_EQ(verify->remainingSeconds(), 60) << "a sent code restarts the full wait";
}

}  // namespace
}  // namespace ostrel::test
