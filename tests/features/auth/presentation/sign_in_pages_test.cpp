// The sign-in pages against the stand-in service on fake time: validation, the dial code, the
// remembered credential, the code cells, the resend countdown, and what each looks like.
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/route_pages.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/features/auth/presentation/auth_pages.h"
#include "app/features/auth/presentation/auth_widgets.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Exercises the sign-in widgets with simulated clicks and key presses, then checks their text,
// focus and placement. The tests share the SignInPagesTest fixture, whose openStep shows the
// welcome step, clicks a card and finishes the slide, after which top hands back the page in
// front. VerifyPageTest goes one step further and sends a real code request to reach the code
// cells. The container is fed by the test environment, so fake time drives the countdown, and
// snacks land in a recorder.
struct ShownSnack {
    QString message;
    AppSnackType type;
};

class SignInSnacks final : public AppSnackService {
public:
    void showAppSnack(QWidget*, const QString& message, AppSnackType type,
                      std::optional<std::chrono::milliseconds>) override {
        shown.push_back({message, type});
    }
    std::vector<ShownSnack> shown;
};

const DialCode& builtIn(const QString& region) {
    for (const DialCode& code : builtInDialCodes())
        if (code.code == region) return code;
    throw std::logic_error("no such built-in region");
}

class SignInPagesTest : public ::testing::Test {
protected:
    SignInPagesTest()
        : container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)),
                     preferencesStoreProvider.overrideWithValue(env.preferences),
                     secureStoreProvider.overrideWithValue(env.store),
                     serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(env.service.baseUrl())),
                     appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks))}) {}

    // PhoneAuthPage picks these two values up when it is built, so a test has to call this first.
    void remember(const char* kind, const QString& value) {
        env.preferences->setString(AuthNotifier::credentialKindKey, QString::fromLatin1(kind));
        env.preferences->setString(AuthNotifier::credentialValueKey, value);
    }

    /// The welcome step in a login-sized window, with `choice` picked and its slide finished.
    std::unique_ptr<CredentialPickerStep> openStep(std::optional<CredentialChoice> choice = std::nullopt) {
        auto step = std::make_unique<CredentialPickerStep>(container);
        step->resize(420, 640);
        showActive(*step);
        frames(1);
        // Without a choice the welcome page stays in front. With one, the click pushes a page
        // whose slide is still running, so settle must finish it before the caller looks up or
        // clicks that page.
        if (choice) {
            auto* card = step->findChild<CredentialPickerCard*>();
            QTest::mouseClick(card->row(*choice), Qt::LeftButton);
            settle(*step);
        }
        return step;
    }

    static void settle(CredentialPickerStep& step) {
        // Jumps a running slide to its last frame; when no transition exists the pointer is null
        // and just the two frames pass.
        if (QVariantAnimation* slide = step.navigator()->transition()) slide->setCurrentTime(slide->duration());
        frames(2);
    }

    template <typename Page>
    static Page* top(CredentialPickerStep& step) {
        // The cast gives null while a page of another type is in front, which lets tests use it as
        // a wait condition as well as a getter.
        return qobject_cast<Page*>(step.navigator()->currentPage());
    }

    /// Counts the changes of the sign-in state: a request shows up as one.
    int authChanges() const { return m_authChanges; }
    void countAuthChanges() {
        // Calling this again replaces the subscription but does not set the counter back to zero,
        // so a count covers the whole test.
        m_authSubscription.emplace(container.listen(authProvider, [this](AuthNotifier&) { ++m_authChanges; }));
    }

    RestTestEnv env;
    // Members are built in declaration order, so the snack recorder exists by the time the
    // container's override list takes it.
    std::shared_ptr<SignInSnacks> snacks = std::make_shared<SignInSnacks>();
    ProviderContainer container;

private:
    int m_authChanges = 0;
    // Declared last, so it is dropped before the counter its callback writes to and before the
    // container it listens to.
    std::optional<ProviderSubscription> m_authSubscription;
};

TEST_F(SignInPagesTest, a_phone_number_is_checked_before_any_request_and_sent_as_digits_only) {
    struct Case {
        const char* typed;
        const char* shown;  ///< the field's text after typing
        const char* error;  ///< empty when the code is requested
    } cases[] = {
        {"138", "138", "Invalid phone number format"},
        {"0138123", "0138123", "Invalid phone number format"},
        {"13812345678", "138 1234 5678", ""},
    };
    // The accepted number has to stay last. The change counter carries over from case to case, and
    // the first two expect it to be 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto step = openStep(CredentialChoice::phone);
        auto* page = top<PhoneAuthPage>(*step);
        ASSERT_NE(page, nullptr);
        page->pickDialCode(builtIn(QStringLiteral("CN")));
        QTest::keyClicks(page->numberField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(page->numberField()->text(), QString::fromLatin1(c.shown));
        countAuthChanges();
        QTest::mouseClick(page->sendButton(), Qt::LeftButton);
        if (*c.error) {
            frames(2);
            EXPECT_EQ(page->field()->error(), QString::fromLatin1(c.error));
            EXPECT_EQ(authChanges(), 0) << "no request leaves the page";
            EXPECT_EQ(top<PhoneAuthPage>(*step), page);
            continue;
        }
        ASSERT_TRUE(env.waitFor([&] { return top<VerifyCodePage>(*step) != nullptr; }));
        // The field shows 138 1234 5678; the credential joins +86 to those digits and drops the
        // spaces, giving +8613812345678.
        EXPECT_EQ(top<VerifyCodePage>(*step)->credential().value, "+8613812345678");
        EXPECT_TRUE(page->field()->error().isEmpty());
    }
}

TEST_F(SignInPagesTest, the_phone_page_restores_the_last_credential_only_when_its_prefix_is_known) {
    // The fallback is computed with the page's own locale list, since the expected code depends on
    // the machine that runs the test.
    const DialCode systemDefault = resolveDefaultDialCode(builtInDialCodes(), PhoneAuthPage::defaultLocales());
    struct Case {
        const char* name;
        const char* kind;
        const char* value;
        std::optional<QString> picked;
        const char* field;
        QString dial;
    } cases[] = {
        {"known prefix", "phone", "+85291234567", QStringLiteral("HK"), "91234567", QStringLiteral("+852")},
        {"grouped on restore", "phone", "+8613812345678", QStringLiteral("CN"), "138 1234 5678", QStringLiteral("+86")},
        {"unknown prefix", "phone", "+99912345678", std::nullopt, "", systemDefault.dial},
        {"last by e-mail", "email", "ada@example.com", std::nullopt, "", systemDefault.dial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remember(c.kind, QString::fromLatin1(c.value));
        // The stored value is split at a known dial code: +85291234567 becomes +852 and 91234567.
        // With +999, or with an e-mail address, nothing is picked, the field stays empty and the
        // fallback supplies the dial code.
        PhoneAuthPage page(container);
        EXPECT_EQ(page.pickedDialCode() ? std::optional<QString>(page.pickedDialCode()->code) : std::nullopt, c.picked);
        EXPECT_EQ(page.numberField()->text(), QString::fromLatin1(c.field));
        EXPECT_EQ(page.effectiveDialCode().dial, c.dial);
        EXPECT_EQ(page.dialButton()->text(), c.dial);
    }
}

TEST_F(SignInPagesTest, the_dial_picker_opens_where_it_fits_and_keeps_clear_of_the_window_edges) {
    const QSizeF tall(420, 640);
    // Taller than the highest limit, so each rect's height equals its maxHeight: 400 is cut to
    // 320, or to 160 in the short window.
    const QSizeF content(240, 400);
    struct Case {
        const char* name;
        QSizeF window;
        QRectF button;
        int entries;
        bool below;
        qreal maxHeight;
        QRectF rect;
    } cases[] = {
        // 9 entries want 332: 640 - 232 - 16 = 392 fit below.
        {"below when it fits", tall, QRectF(40, 200, 60, 32), 9, true, 320, QRectF(40, 236, 240, 320)},
        // Below 96, above 484: above, clamped to 320, bottom 4 over the button.
        {"above when roomier", tall, QRectF(40, 528, 60, 32), 9, false, 320, QRectF(40, 204, 240, 320)},
        // Neither side fits 200 entries; below has more room.
        {"the roomier side below", tall, QRectF(40, 100, 60, 32), 200, true, 320, QRectF(40, 136, 240, 320)},
        // Too close to the right edge: moved left to keep 12.
        {"kept off the right edge", tall, QRectF(300, 200, 60, 32), 9, true, 320, QRectF(168, 236, 240, 320)},
        // Little room both ways: still 160 high, then moved up to keep 12 from the bottom.
        {"a short window", QSizeF(420, 200), QRectF(40, 60, 60, 32), 9, true, 160, QRectF(40, 28, 240, 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The numbers follow from a gap of 4 and a margin of 12. A button ending at 232 puts the
        // list at 236; near the right edge 420 - 12 - 240 gives x = 168; in the short window 200 -
        // 12 - 160 gives y = 28.
        const DialPickerPlacement placed = placeDialPicker(c.button, c.window, c.entries, content);
        EXPECT_EQ(placed.below, c.below);
        EXPECT_EQ(placed.maxHeight, c.maxHeight);
        EXPECT_EQ(placed.rect, c.rect);
    }
}

TEST_F(SignInPagesTest, the_dial_picker_searches_and_its_choice_becomes_the_dial_code) {
    auto step = openStep(CredentialChoice::phone);
    auto* page = top<PhoneAuthPage>(*step);
    QTest::mouseClick(page->dialButton(), Qt::LeftButton);
    frames(3);
    QWidget* picker = step->window()->findChild<QWidget*>(QStringLiteral("dialPicker"));
    ASSERT_NE(picker, nullptr);
    auto* search = picker->findChild<QLineEdit*>();
    QTest::keyClicks(search, QStringLiteral("81"));
    frames(1);
    // The anchored pattern leaves out other buttons in the picker. The single-row assert that
    // follows also guards front(), which needs a non-empty list.
    const QList<QAbstractButton*> rows = picker->findChildren<QAbstractButton*>(QRegularExpression("^dialRow_"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front()->objectName(), "dialRow_JP");
    saveSnapshot(*step, QStringLiteral("dial_picker_search"));
    QTest::mouseClick(rows.front(), Qt::LeftButton);
    frames(3);
    ASSERT_TRUE(page->pickedDialCode());
    EXPECT_EQ(page->pickedDialCode()->code, "JP");
    EXPECT_EQ(page->dialButton()->text(), "+81");
}

/// The code page on the nested navigator after a real code request for `phone`.
class VerifyPageTest : public SignInPagesTest {
protected:
    // Types the national number with CN picked and waits for the code page. It returns null on a
    // timeout because ASSERT macros need a void function, so each caller asserts the result before
    // using it.
    VerifyCodePage* reachCodePage(CredentialPickerStep& step, const QString& number = QStringLiteral("13812345678")) {
        auto* phone = top<PhoneAuthPage>(step);
        phone->pickDialCode(builtIn(QStringLiteral("CN")));
        QTest::keyClicks(phone->numberField(), number);
        QTest::mouseClick(phone->sendButton(), Qt::LeftButton);
        if (!env.waitFor([&] { return top<VerifyCodePage>(step) != nullptr; })) return nullptr;
        settle(step);
        return top<VerifyCodePage>(step);
    }
};

TEST_F(VerifyPageTest, a_pasted_sms_text_fills_the_cells_and_signs_in) {
    auto step = openStep(CredentialChoice::phone);
    VerifyCodePage* page = reachCodePage(*step);
    ASSERT_NE(page, nullptr);
    // The text also holds a lone 5, so the cells must pick out the run of six digits. No button is
    // pressed: a full code submits itself.
    page->cells()->field()->insert(QStringLiteral("Your Ostrel code is 246810. It expires in 5 minutes."));
    EXPECT_EQ(page->cells()->code(), "246810");
    ASSERT_TRUE(env.waitFor([&] { return container.read(authProvider).state().isAuthenticated; }));
}

TEST_F(VerifyPageTest, a_wrong_code_clears_and_refocuses_the_cells_and_a_seventh_digit_is_refused) {
    auto step = openStep(CredentialChoice::phone);
    VerifyCodePage* page = reachCodePage(*step);
    ASSERT_NE(page, nullptr);
    QLineEdit* field = page->cells()->field();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("12345"));
    // Five digits fill cells 0 to 4, so the next empty one is index 5.
    EXPECT_EQ(page->cells()->highlightedCell(), 5);
    // Listening starts one digit short of a full code, so that the count takes in just the
    // submission.
    countAuthChanges();
    // The 6 completes the code and starts the request; the 7 arrives when all six cells are taken
    // and changes nothing.
    QTest::keyClicks(field, QStringLiteral("67"));
    EXPECT_EQ(page->cells()->code(), "123456");
    ASSERT_TRUE(env.waitFor([&] { return page->errorLabel()->isVisible(); }));
    // One request (loading, then its answer), not a second one for the refused seventh digit.
    EXPECT_EQ(authChanges(), 2);
    EXPECT_FALSE(page->errorLabel()->text().isEmpty());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(page->cells()->highlightedCell(), 0);
    EXPECT_FALSE(container.read(authProvider).state().isAuthenticated);
    // The next code is submitted afresh.
    QTest::keyClicks(field, QStringLiteral("246810"));
    ASSERT_TRUE(env.waitFor([&] { return container.read(authProvider).state().isAuthenticated; }));
}

TEST_F(VerifyPageTest, the_resend_button_counts_down_sixty_seconds_and_obeys_the_service_wait) {
    auto step = openStep(CredentialChoice::phone);
    VerifyCodePage* page = reachCodePage(*step);
    ASSERT_NE(page, nullptr);
    AppButton* resend = page->resendButton()->button();
    const int width = resend->width();
    EXPECT_EQ(resend->text(), "Resend (60s)");
    EXPECT_TRUE(resend->isInactive());
    saveSnapshot(*step, QStringLiteral("code_page_counting"));
    env.scheduler->advance(1s);
    EXPECT_EQ(resend->text(), "Resend (59s)");
    // 1 s and 59 s make the full 60, when the label loses its number and the button becomes
    // active.
    env.scheduler->advance(59s);
    EXPECT_EQ(resend->text(), "Resend code");
    EXPECT_FALSE(resend->isInactive());
    EXPECT_EQ(resend->width(), width) << "the row does not move";

    // Another device asked for a code a moment ago: the service says to wait.
    ASSERT_EQ(env.service.post("/v1/auth/sms/send", Json{{"phone", "+8613812345678"}}).code(), 0);
    QTest::mouseClick(resend, Qt::LeftButton);
    ASSERT_TRUE(env.waitFor([&] { return !snacks->shown.empty(); }));
    EXPECT_EQ(snacks->shown.back().message, "Sending too frequently. Please try again in 60s.");
    EXPECT_EQ(snacks->shown.back().type, AppSnackType::error);
    EXPECT_TRUE(resend->isInactive());
    // The refusal starts a new countdown on the page, at the same 60 s that the message names.
    EXPECT_EQ(page->remainingSeconds(), 60);
}

TEST_F(VerifyPageTest, coming_back_to_the_front_shows_the_true_remaining_time) {
    auto step = openStep(CredentialChoice::phone);
    VerifyCodePage* page = reachCodePage(*step);
    ASSERT_NE(page, nullptr);
    AppButton* resend = page->resendButton()->button();
    // Taken from the page and not assumed to be 60, since fake time may have moved while the page
    // was reached.
    const int before = page->remainingSeconds();
    container.set(appIsInFrontProvider, false);
    // In the background the ticker stands still while the clock runs on.
    env.scheduler->fakeClock().advanceMs(25'000);
    EXPECT_EQ(resend->text(), QStringLiteral("Resend (%1s)").arg(before));
    container.set(appIsInFrontProvider, true);
    // No timer runs between the two checks, so the new number is worked out from the clock: 60
    // left before would read 35 now.
    EXPECT_EQ(resend->text(), QStringLiteral("Resend (%1s)").arg(before - 25));
}

TEST_F(SignInPagesTest, escape_and_the_back_dot_step_back_and_the_consent_links_follow_the_ui_language) {
    auto step = openStep(CredentialChoice::email);
    auto* email = top<EmailAuthPage>(*step);
    ASSERT_NE(email, nullptr);
    QTest::keyClick(email->addressField(), Qt::Key_Escape);
    settle(*step);
    EXPECT_FALSE(step->navigator()->canPop());
    // The first page has the close dot instead, and Escape there does nothing.
    auto* first = qobject_cast<LoginWindowShell*>(step->navigator()->currentPage());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cornerDot()->objectName(), "login.close");
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_TRUE(step->isVisible());

    QTest::mouseClick(step->scanCorner(), Qt::LeftButton);
    settle(*step);
    ASSERT_TRUE(step->navigator()->canPop());
    auto* qrShell = step->navigator()->currentPage()->findChild<LoginWindowShell*>();
    EXPECT_EQ(qrShell->cornerDot()->objectName(), "login.back");
    QTest::mouseClick(qrShell->cornerDot(), Qt::LeftButton);
    settle(*step);
    EXPECT_FALSE(step->navigator()->canPop());

    LocaleNotifier& language = container.read(localeProvider);
    struct Case {
        LocalePref pref;
        const char* link;
        const char* url;
    } cases[] = {
        {LocalePref::en, "terms", "https://ostrel.example/ostrel/legal/terms"},
        {LocalePref::ja, "privacy", "https://ostrel.example/ja/ostrel/legal/privacy"},
        {LocalePref::zhHant, "terms", "https://ostrel.example/zh-tw/ostrel/legal/terms"},
    };
    for (const Case& c : cases) {
        language.setLocale(c.pref);
        // One page built before the loop answers for each language, so the link is worked out at
        // call time. English adds no path segment, ja adds /ja and zhHant adds /zh-tw.
        EXPECT_EQ(first->legalDocLink(QString::fromLatin1(c.link)).toString(), QString::fromLatin1(c.url));
    }
    // The last case leaves zhHant picked, while other tests here compare English text.
    language.setLocale(LocalePref::en);
}

TEST_F(SignInPagesTest, the_code_route_without_a_credential_shows_the_welcome_step) {
    // Neither value holds an AuthCredential: one is empty, the other a plain string that merely
    // looks like a phone number.
    for (const QVariant& extra : {QVariant(), QVariant(QStringLiteral("+8613812345678"))}) {
        std::unique_ptr<QWidget> page(createVerifyCodePage(container, extra));
        EXPECT_NE(qobject_cast<CredentialPickerStep*>(page.get()), nullptr);
    }
    std::unique_ptr<QWidget> page(
        createVerifyCodePage(container, QVariant::fromValue(AuthCredential::email(QStringLiteral("ada@example.com")))));
    EXPECT_NE(qobject_cast<VerifyCodePage*>(page.get()), nullptr);
}

// The first page anyone sees: its cards, texts and colours held against goldens in both themes.
// OSTREL_WRITE_GOLDEN=1 rewrites them.
TEST_F(SignInPagesTest, the_welcome_step_matches_its_goldens_in_light_and_dark) {
    for (const KitLook& look : {kKitLooks[0], kKitLooks[1]}) {
        ScopedKitLook scoped(look);
        auto welcome = openStep();
        settle(*welcome);
        expectMatchesGolden(welcome->grab().toImage(),
                            QStringLiteral(OSTREL_TESTS_DIR "/features/auth/presentation/golden/welcome_%1.png")
                                .arg(QLatin1String(look.suffix)),
                            kPageGoldenSlack);
    }
}

TEST_F(SignInPagesTest, gallery_the_pages_in_every_look) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        const QString suffix = QString::fromLatin1(look.suffix);
        auto welcome = openStep();
        saveSnapshot(*welcome, QStringLiteral("welcome_") + suffix);
        auto phone = openStep(CredentialChoice::phone);
        auto* phonePage = top<PhoneAuthPage>(*phone);
        phonePage->pickDialCode(builtIn(QStringLiteral("CN")));
        QTest::keyClicks(phonePage->numberField(), QStringLiteral("13812345678"));
        saveSnapshot(*phone, QStringLiteral("phone_grouped_") + suffix);
        auto email = openStep(CredentialChoice::email);
        // An address that ends at the @ is refused, which brings up the error the picture is meant
        // to show.
        QTest::keyClicks(top<EmailAuthPage>(*email)->addressField(), QStringLiteral("ada@"));
        QTest::mouseClick(top<EmailAuthPage>(*email)->sendButton(), Qt::LeftButton);
        frames(2);
        saveSnapshot(*email, QStringLiteral("email_invalid_") + suffix);
        // Built directly from a credential, so no code request is needed to photograph it.
        VerifyCodePage code(container, AuthCredential::phone(QStringLiteral("+8613812345678")));
        code.resize(420, 640);
        code.show();
        // Three digits leave the code incomplete, so nothing is submitted and both filled and
        // empty cells are in the picture.
        QTest::keyClicks(code.cells()->field(), QStringLiteral("246"));
        frames(2);
        saveSnapshot(code, QStringLiteral("code_page_") + suffix);
    }
}

}  // namespace
}  // namespace ostrel::test
