/*
 * Checks how a caught exception becomes a sentence a person can read. The first tables pin
 * localizedApiError, which maps a server code to text, and retryAfterSeconds, which reads a delay
 * from the error's data. The later tests go through humanError, which prefers a code's own text,
 * then the server's message, then the bare code, and has separate wording for transport failures
 * and refused archives. The helpers pass the English catalogue explicitly, so their results do not
 * depend on the active language.
 */
#include "app/core/models/format_exception.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/human_error.h"
#include "app/core/services/files/file_services.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
const AppLocalizations& en() { return lookupAppLocalizations(u"en"); }

// The message is a null QString, so text produced from this exception has to come from the code or
// the data. The data must be valid JSON, because the parse result is dereferenced directly.
ApiException withData(int code, const char* data) {
    return ApiException(code, QString(), QStringLiteral("/auth/sms/send"), JsonValue(*parseJson(QByteArray(data))));
}

// make_exception_ptr stores a copy of the static type E, so pass the concrete exception; through a
// base reference the copy would be sliced and a different branch would be tested.
template <typename E>
QString human(const E& e) {
    return humanError(std::make_exception_ptr(e), en());
}
}  // namespace

TEST(LocalizedApiError, code_table) {
    struct Case {
        int code;
        // nullopt means the code has no text of its own, which lets humanError go on to the
        // server's message, as 19014 shows in the fallback test.
        std::optional<QString> text;
    };
    const Case cases[] = {
        {1, "Something went wrong. Please try again later."},
        {19016, "That request wasn't valid. Please try again."},
        {10004, "Your session has expired. Please sign in again."},
        {12005, "You don't have permission to do that."},
        {404, "Not found. It may have been removed."},
        {409, "This has already changed. Refresh and try again."},
        {10012, "Incorrect verification code"},
        {12009, "Remark can be at most 30 characters"},
        {19001, "This chat no longer exists"},
        {19007, "Couldn't complete the request. Please try again later."},
        {19019, "Enter an announcement of 5,000 characters or fewer"},
        {19014, std::nullopt},
        {0, std::nullopt},
        {500, std::nullopt},
    };
    // "server says" appears in no expected text, so this also proves that the lookup ignores the
    // server's message, even for 0 and 500.
    for (const auto& c : cases) EXPECT_EQ(localizedApiError(en(), ApiException(c.code, "server says")), c.text) << c.code;
}

TEST(RetryAfterSeconds, reads_positive_numbers_only) {
    struct Case {
        const char* data;
        std::optional<qint64> seconds;
    };
    // A fraction is cut off, not rounded: 42.9 gives 42. Zero, a negative number, the string "42"
    // and a missing key all give no value.
    const Case cases[] = {
        {R"({"retry_after_seconds":42})", 42}, {R"({"retry_after_seconds":42.9})", 42},
        {R"({"retry_after_seconds":0})", std::nullopt}, {R"({"retry_after_seconds":-3})", std::nullopt},
        {R"({"retry_after_seconds":"42"})", std::nullopt}, {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retryAfterSeconds(withData(10011, c.data)), c.seconds) << c.data;
    EXPECT_FALSE(retryAfterSeconds(ApiException(10011, "")));

    // One code has two wordings: 42 is a usable delay and is put into the sentence, while 0 or
    // absent data gives the wording without a number.
    EXPECT_EQ(human(withData(10011, R"({"retry_after_seconds":42})")), "Sending too frequently. Please try again in 42s.");
    EXPECT_EQ(human(withData(10011, R"({"retry_after_seconds":0})")), "Sending too frequently. Please try again later.");
    EXPECT_EQ(human(ApiException(10011, "")), "Sending too frequently. Please try again later.");
}

TEST(HumanError, falls_back_from_code_text_to_message_to_code) {
    EXPECT_EQ(human(ApiException(0, "")), "Something went wrong (0)");
    EXPECT_EQ(human(ApiException(0, "Quota reached")), "Quota reached");
    // 19014 has no catalogue text, so the server's message is shown; with that message empty, as
    // on the next line, the number itself is printed.
    EXPECT_EQ(human(ApiException(19014, "Group is archived")), "Group is archived");
    EXPECT_EQ(human(ApiException(19014, "")), "Something went wrong (19014)");
    // A catalogue text outranks the server's message, so "gone" is not shown.
    EXPECT_EQ(human(ApiException(404, "gone")), "Not found. It may have been removed.");
}

TEST(HumanError, transport_kinds_and_anything_else) {
    using K = TransportFailureKind;
    struct Case {
        K kind;
        const char* text;
    };
    const Case cases[] = {
        {K::connectionTimeout, "Connection timed out. Please try again later."},
        {K::sendTimeout, "Connection timed out. Please try again later."},
        {K::receiveTimeout, "Connection timed out. Please try again later."},
        {K::badCertificate, "Certificate error"},
        {K::badResponse, "Couldn't complete the request. Please try again later."},
        {K::cancelled, "Request canceled"},
        {K::connectionError, "Network error. Check your connection."},
        {K::unknown, "Couldn't complete the request. Please try again later."},
    };
    // The exception's own message, "x", must not reach the user; only the kind selects the text.
    // The cast to int makes the scoped enum printable.
    for (const auto& c : cases) EXPECT_EQ(human(TransportException(c.kind, "x")), c.text) << int(c.kind);

    EXPECT_EQ(human(FormatException("bad json")), "Something went wrong. Please try again later.");
    // An exception_ptr can hold a type unrelated to std::exception, here an int, and it still has
    // to end in the generic text.
    EXPECT_EQ(humanError(std::make_exception_ptr(42), en()), "Something went wrong. Please try again later.");
    // Without a catalogue the active one (English until the shell sets another) is used.
    EXPECT_EQ(humanError(std::make_exception_ptr(ApiException(403, ""))), "You don't have permission to do that.");
}

TEST(HumanError, refused_archives_say_the_file_is_at_fault) {
    // One sentence serves every refusal reason listed below, and the entry name given to the
    // exception is not shown in it.
    const QString refused = "This file isn't an archive that can be restored safely: it is damaged or unsafe, so nothing was changed.";
    using R = ZipRefusal;
    for (R reason : {R::unsafeEntry, R::tooManyEntries, R::suspiciousRatio, R::notEnoughSpace, R::damaged})
        EXPECT_EQ(human(ZipRefusedException(reason, "media/../x")), refused) << toWire(reason).toStdString();
    EXPECT_EQ(humanError(std::make_exception_ptr(ZipRefusedException(R::damaged)), lookupAppLocalizations(u"zh")),
              lookupAppLocalizations(u"zh").errorArchiveRefused());
    // The check above compares the catalogue with itself and would also pass for an untranslated
    // entry; this one proves that the Chinese text differs from the English.
    EXPECT_NE(lookupAppLocalizations(u"zh").errorArchiveRefused(), refused);
    // Our own packing limits and a cancel are not a hostile file.
    EXPECT_EQ(human(ZipRejectedException(ZipRejection::sourceTooLarge, 1)), "Something went wrong. Please try again later.");
    EXPECT_EQ(human(ZipCancelledException()), "Something went wrong. Please try again later.");
}
