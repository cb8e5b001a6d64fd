// The data side of sign-in by code: credentials, dial codes, code extraction, phone grouping and
// the resend cooldown.
#include "app/core/models/format_exception.h"
#include "app/features/auth/data/auth_apis.h"
#include "app/features/auth/data/code_input.h"
#include "app/features/auth/data/dial_code.h"
#include "app/features/auth/data/dial_codes_notifier.h"
#include "app/features/auth/data/resend_cooldown.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The rows fix the accepted shapes. A phone needs the plus sign and a first digit other than zero.
// An email passes with outer spaces and capitals, but not with a one-letter ending, an inner space
// or a second at sign.
TEST(AuthCredential, validation_and_equality) {
    struct Case {
        AuthCredential credential;
        bool valid;
    };
    const Case cases[] = {
        {AuthCredential::phone("+1234567"), true},          // shortest: 7 digits
        {AuthCredential::phone("+123456789012345"), true},  // longest: 15 digits
        {AuthCredential::phone("+123456"), false},
        {AuthCredential::phone("+1234567890123456"), false},
        {AuthCredential::phone("+0123456789"), false},
        {AuthCredential::phone("8613800000000"), false},
        {AuthCredential::email(" Ann.Lee@Example.COM "), true},
        {AuthCredential::email("a@b.cd"), true},
        {AuthCredential::email("a@b.c"), false},
        {AuthCredential::email("a b@c.de"), false},
        {AuthCredential::email("a@@c.de"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.credential.isValid(), c.valid) << c.credential.toString().toStdString();

    // The typed capitals survive in display, which is only trimmed, while value is lowercased as
    // well. The two email credentials differ in display and still compare equal, so display must
    // stay out of the comparison.
    const AuthCredential typed = AuthCredential::email("  Ann.Lee@Example.COM ");
    EXPECT_EQ(typed.value, "ann.lee@example.com");
    EXPECT_EQ(typed.display, "Ann.Lee@Example.COM");
    EXPECT_EQ(typed, AuthCredential::email("ann.lee@example.com"));
    EXPECT_NE(typed, AuthCredential::phone("ann.lee@example.com"));
    EXPECT_EQ(typed.toString(), "AuthCredential(email, ann.lee@example.com)");
}

// A run is isolated when no digit touches it, which is why 1234567 is passed over for the later
// 654321. Without such a run the digits are joined across separators and cut: 12-34-56-78 becomes
// 12345678 and then 123456. The result may be shorter than six digits or empty, so a caller cannot
// take its length for granted.
TEST(ExtractOtp, takes_an_isolated_six_digit_run_else_the_first_six_digits) {
    const std::pair<const char*, const char*> cases[] = {
        {"Your code is 123456, valid 5 min", "123456"},
        {"1234567 then 654321", "654321"},
        {"code 1234567", "123456"},
        {"111111 or 222222", "111111"},
        {"12-34-56-78", "123456"},
        {"12 34", "1234"},
        {"", ""},
        {"no digits", ""},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(extractOtp(text), code) << text;
    // The caret goes to the end of the code instead of keeping its digit count: at 3 it stood
    // before the first digit, yet it comes back as 6.
    EXPECT_EQ(formatOtpInput({"my code: 98 76 54", 3}), (EditedText{"987654", 6}));
}

// Eleven digits under +86 split 3-4-4 and ten under +1 split 3-3-4. Ten digits under +86 are
// incomplete and +44 has no grouping, so both come back unchanged.
TEST(PhoneDigits, grouping_applies_only_to_complete_numbers_of_known_prefixes) {
    EXPECT_EQ(groupPhoneDigits("13800138000", "+86"), "138 0013 8000");
    EXPECT_EQ(groupPhoneDigits("1380013800", "+86"), "1380013800");
    EXPECT_EQ(groupPhoneDigits("4155550123", "+1"), "415 555 0123");
    EXPECT_EQ(groupPhoneDigits("7911123456", "+44"), "7911123456");
}

// The caret is carried over as the number of digits to its left. In 13809013800 with the caret at
// 5 that number is five; the fifth digit of 138 0901 3800 sits at index 5, behind one space, so
// the new caret is 6.
TEST(PhoneDigits, the_caret_stays_after_the_typed_digit) {
    // Anything but digits is dropped; the caret counts digits only.
    EXPECT_EQ(formatPhoneInput("+86", {"1380X013800", 5}), (EditedText{"1380013800", 4}));
    // A ninth digit typed after "1380" completes eleven digits: grouped, and a space now stands
    // before the caret.
    EXPECT_EQ(formatPhoneInput("+86", {"13809013800", 5}), (EditedText{"138 0901 3800", 6}));
    // Deleting a digit breaks the grouping; the caret keeps its digit count.
    EXPECT_EQ(formatPhoneInput("+86", {"138 001 8000", 7}), (EditedText{"1380018000", 6}));
    // Carets outside the text are clamped: -4 becomes 0, and 99 becomes 2, the length of the
    // result.
    EXPECT_EQ(formatPhoneInput("+86", {"12", -4}), (EditedText{"12", 0}));
    EXPECT_EQ(formatPhoneInput("+86", {"12", 99}), (EditedText{"12", 2}));
}

TEST(DialCodes, default_choice_follows_the_system_regions) {
    const QList<DialCode>& builtIn = builtInDialCodes();
    // The count is pinned, so adding or dropping a built-in entry means changing this line too.
    ASSERT_EQ(builtIn.size(), 9);
    // An empty list still yields a usable dial code, and the region JP has no say in it.
    EXPECT_EQ(resolveDefaultDialCode({}, QStringList{"JP"}).dial, "+86");
    // Regions are tried in the order given: the blank one is skipped, jp matches regardless of
    // case, and US, though also in the list, comes too late.
    EXPECT_EQ(resolveDefaultDialCode(builtIn, QStringList{"", "jp", "US"}).code, "JP");
    EXPECT_EQ(resolveDefaultDialCode(builtIn, QStringList{"FR"}).code, "CN");
    const QList<DialCode> withGermany{{"FR", "+33", {}}, {"DE", "+49", {}}};
    EXPECT_EQ(resolveDefaultDialCode(withGermany, QStringList{"DD"}).code, "DE") << "a retired region reads as its successor";
    EXPECT_EQ(resolveDefaultDialCode(builtIn, QList<QLocale>{QLocale("en_US"), QLocale("ja_JP")}).code, "US");
    EXPECT_EQ(resolveDefaultDialCode(builtIn, QList<QLocale>{QLocale(QLocale::English)}).code, "US")
        << "a language alone names no region; Qt's likely region is used";
}

TEST(DialCodes, labels_and_search) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    // A name in the requested language comes first. Japan has no Korean name here, so its label
    // comes from the app texts; France has no app text, so its English name stands in, and without
    // names the bare code is shown.
    const DialCode japan{"JP", "+81", {{"ja", "日本"}}};
    EXPECT_EQ(japan.label("ja", en), "日本");
    EXPECT_EQ(japan.label("ko", en), "Japan");
    EXPECT_EQ((DialCode{"FR", "+33", {{"en", "France"}}}.label("es", en)), "France");
    EXPECT_EQ((DialCode{"FR", "+33", {}}.label("es", en)), "FR");

    const auto labelOf = [&](const DialCode& code) { return code.label("en", en); };
    const QList<DialCode>& builtIn = builtInDialCodes();
    // A lone plus sign is a query that matches nothing, while blank input is no query at all and
    // returns the whole list.
    EXPECT_TRUE(filterDialCodes(builtIn, "+", labelOf).isEmpty());
    EXPECT_EQ(filterDialCodes(builtIn, "  ", labelOf), builtIn);
    const auto codes = [](const QList<DialCode>& list) {
        QStringList out;
        for (const auto& c : list) out << c.code;
        return out;
    };
    EXPECT_EQ(codes(filterDialCodes(builtIn, "+85", labelOf)), (QStringList{"HK", "MO"}));
    EXPECT_EQ(codes(filterDialCodes(builtIn, "china", labelOf)), (QStringList{"CN", "HK", "MO", "TW"}));
    EXPECT_EQ(codes(filterDialCodes(builtIn, "Kr", labelOf)), (QStringList{"KR"}));
    // The English label of this entry is Japan, so the hit must come from its names in other
    // languages, which are searched too.
    EXPECT_EQ(codes(filterDialCodes({japan}, "日本", labelOf)), (QStringList{"JP"}));
}

TEST(DialCodes, parse_keeps_string_names_and_requires_code_and_dial) {
    // A bad name costs only itself, but a code or dial of the wrong type throws the same exception
    // as a missing one.
    const DialCode parsed = DialCode::fromJson(Json::parse(R"({"code":"JP","dial":"+81","names":{"en":"Japan","ja":1}})"));
    EXPECT_EQ(parsed.names, (QMap<QString, QString>{{"en", "Japan"}}));
    EXPECT_TRUE(DialCode::fromJson(Json::parse(R"({"code":"JP","dial":"+81","names":[1]})")).names.isEmpty());
    EXPECT_THROW(DialCode::fromJson(Json::parse(R"({"code":"JP"})")), FormatException);
    EXPECT_THROW(DialCode::fromJson(Json::parse(R"({"code":1,"dial":"+81"})")), FormatException);
}

/// Answers each GET with the next canned envelope, or fails when told to.
class ScriptedClient final : public ApiClientLike {
public:
    // The path is recorded before the answer is chosen, so failing requests are logged too. Each
    // call needs an answer left in the list, because takeFirst requires a non-empty one. As this
    // is a coroutine, the exception reaches whoever awaits the task.
    QCoro::Task<JsonValue> get(QString path) override {
        paths.append(path);
        const JsonValue next = answers.takeFirst();
        if (next.isNull()) throw AppException("offline");
        co_return next;
    }
    QList<JsonValue> answers;
    QStringList paths;
};

TEST(DialCodes, the_list_changes_only_on_a_usable_non_empty_answer) {
    auto client = std::make_shared<ScriptedClient>();
    client->answers = {
        JsonValue(Json::parse(R"({"code":0,"data":{"countries":[{"code":"FR","dial":"+33"},7,{"code":"DE","dial":"+49"}]}})")),
        JsonValue(Json::parse(R"({"code":0,"data":{"countries":[]}})")),
        JsonValue(Json::parse(R"({"code":0,"data":{"countries":"none"}})")),
        JsonValue(Json::parse(R"({"code":0,"data":{"countries":[{"code":"IT"}]}})")),
        JsonValue(),
    };
    ProviderContainer container({dialCodeApiProvider.overrideWithValue(std::make_shared<DialCodeApi>(client))});
    DialCodesNotifier& notifier = container.read(dialCodesProvider);
    EXPECT_EQ(notifier.state(), builtInDialCodes());

    runTask(notifier.refresh());
    // Two of the three entries remain: the bare 7 is skipped without spoiling its neighbours.
    ASSERT_EQ(notifier.state().size(), 2);
    EXPECT_EQ(notifier.state()[1].code, "DE");
    // One round for each of the four remaining answers; a fifth would find the script empty.
    for (int i = 0; i < 4; ++i) runTask(notifier.refresh());
    EXPECT_EQ(notifier.state().size(), 2) << "empty, malformed and failed answers keep the list";
    EXPECT_EQ(client->paths.first(), "/auth/sms/countries");
}

// Part seconds are rounded up, so zero does not show early. After 58,999 ms there are 1,001 ms
// left, which reads as 2; one millisecond later exactly 1,000 ms are left, which reads as 1.
TEST(ResendCooldown, counts_whole_seconds_up) {
    auto clock = std::make_shared<FakeClock>();
    ResendCooldown cooldown(clock);
    EXPECT_EQ(cooldown.remaining(), 0);
    cooldown.start(60);
    EXPECT_EQ(cooldown.remaining(), 60);
    clock->advanceMs(58'999);
    EXPECT_EQ(cooldown.remaining(), 2);
    clock->advanceMs(1);
    EXPECT_EQ(cooldown.remaining(), 1);
    clock->advanceMs(1000);
    EXPECT_EQ(cooldown.remaining(), 0);
    EXPECT_EQ(cooldown.seconds(), 60);
}

TEST(SignInErrors, field_errors_are_the_input_related_codes) {
    for (int code : {10010, 10012, 10013, 10014, 10020, 10023}) EXPECT_TRUE(isSignInFieldError(code)) << code;
    // Several of these lie between field codes, such as 10011 between 10010 and 10012, so a plain
    // range check would not pass.
    for (int code : {400, 10011, 10015, 10021, 10025}) EXPECT_FALSE(isSignInFieldError(code)) << code;
}

}  // namespace
}  // namespace ostrel
