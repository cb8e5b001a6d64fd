/*
 * Checks the texts shown for system messages, which come from two paths. One builds a line from
 * the message's kind and names, and for permission results combines a normalised outcome with an
 * operation label. The other picks a ready-made text by locale out of text_i18n. The line tests
 * pass the English texts in as an argument and so do not set the active locale; the last test
 * changes it.
 */
#include "app/core/text/permission_receipt.h"
#include "app/core/text/system_message_line.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const AppLocalizations& english() { return lookupAppLocalizations(u"en"); }

TEST(SystemMessageLine, phrases_each_known_kind_and_nothing_else) {
    struct Case {
        const char* metadata;
        std::optional<QString> line;
    };
    // Names are trimmed, and a missing or non-string member_name becomes ?, so 42 is not printed.
    // group_created names the actor even when member_name is present. For a permission result,
    // outcome and operation may each sit in payload or beside it: payload.operation x.y with a
    // top-level allow_once gives Allowed: x.y. If either is missing or unreadable there is no line
    // at all, which the optional keeps apart from an empty one.
    const Case cases[] = {
        {R"({"kind": "member_joined", "member_name": " Ann "})", "Ann joined the group"},
        {R"({"kind": "member_left", "member_name": "Ann"})", "Ann left the group"},
        {R"({"kind": "member_removed", "member_name": "Ann"})", "Ann was removed from the group"},
        {R"({"kind": "group_created", "actor_name": "Bo", "member_name": "Ann"})", "Bo created the group"},
        {R"({"kind": "group_renamed", "new_title": " Hikers "})", "Group renamed to \"Hikers\""},
        {R"({"kind": "group_avatar_changed", "actor_name": "Bo"})", "Bo changed the group avatar"},
        {R"({"kind": "admin_appointed", "member_name": "Ann"})", "Ann was made a group admin"},
        {R"({"kind": "admin_revoked", "member_name": "Ann"})", "Ann is no longer a group admin"},
        {R"({"kind": "announcement_added", "actor_name": "Bo"})", "Bo posted a new announcement"},
        {R"({"kind": "announcement_updated", "actor_name": "Bo"})", "Bo updated an announcement"},
        {R"({"kind": "announcement_removed", "actor_name": "Bo"})", "Bo removed an announcement"},
        {R"({"kind": "member_joined"})", "? joined the group"},
        {R"({"kind": "member_joined", "member_name": 42})", "? joined the group"},
        {R"({"kind": "encrypted_unsupported"})", QString::fromUtf8("Encrypted message — update the app to view")},
        {R"({"kind": "encrypted_undelivered"})", QString::fromUtf8("Encrypted message — view it on another device")},
        {R"({"kind": "recall_notice"})", "You recalled a message"},
        {R"({"kind": "permission_result", "payload": {"outcome": "denied", "operation": "moment.publish"}})",
         "Denied: Post moment"},
        {R"({"kind": "permission_result", "outcome": "expired", "operation": "group.manage"})",
         "Timed out, auto-denied: Manage group chats"},
        {R"({"kind": "permission_result", "payload": {"operation": "x.y"}, "outcome": "allow_once"})", "Allowed: x.y"},
        {R"({"kind": "permission_result", "payload": {"outcome": "approved"}})", std::nullopt},
        {R"({"kind": "permission_result", "payload": {"outcome": 1, "operation": "friend.add"}})", std::nullopt},
        {R"({"kind": "permission_result", "payload": {"outcome": "Approved", "operation": "friend.add"}})", std::nullopt},
        {R"({"kind": "poll_closed"})", std::nullopt},
        {R"({"kind": ["member_joined"]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(null)", std::nullopt},
        {R"("member_joined")", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(systemMessageLine(english(), Json::parse(c.metadata)), c.line) << c.metadata;

}

TEST(PermissionReceipt, outcomes_normalise_exactly) {
    using O = PermissionReceiptOutcome;
    struct Case {
        QString text;
        std::optional<O> outcome;
    };
    // Matching is exact: Approved with a capital, a leading or trailing space, and an unlisted
    // word such as pending give no outcome instead of a guess. Several spellings share one
    // outcome, so approved, allow and allow_always all mean allowed.
    const Case cases[] = {
        {"approved", O::allowed},      {"denied", O::denied},          {"failed", O::failed},
        {"expired", O::expired},       {"auto_allowed", O::autoAllowed}, {"auto_denied", O::autoDenied},
        {"allow_always", O::allowed},  {"allow", O::allowed},          {"deny_once", O::denied},
        {"Approved", std::nullopt},    {" approved", std::nullopt},    {"Allow", std::nullopt},
        {"auto_allowed ", std::nullopt}, {"", std::nullopt},           {"pending", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizePermissionOutcome(c.text), c.outcome) << c.text.toStdString();
}

TEST(PermissionReceipt, lines_name_the_outcome_and_the_operation) {
    using O = PermissionReceiptOutcome;
    struct Case {
        O outcome;
        QString operation;
        QString line;
    };
    // files.read has no label of its own, so operationLabel hands back the raw name and the line
    // stays readable. The text for failed begins with Allowed, since the permission was given and
    // the action went wrong afterwards.
    const Case cases[] = {
        {O::allowed, "friend.add", "Allowed: Add friend"},
        {O::denied, "friend.accept", "Denied: Accept friend requests"},
        {O::failed, "friend.remove", "Allowed, but the action failed: Delete friend"},
        {O::expired, "moment.comment", "Timed out, auto-denied: Comment on moment"},
        {O::autoAllowed, "moment.delete", "Auto-allowed by policy: Delete moment"},
        {O::autoDenied, "moment.react", "Auto-denied by policy: Like moment"},
        {O::allowed, "files.read", "Allowed: files.read"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(permissionReceiptLine(english(), c.outcome, operationLabel(english(), c.operation)), c.line)
            << c.operation.toStdString();
    }
}

TEST(ResolveSystemText, picks_the_locale_tag_then_language_then_a_variant_then_english) {
    // The script is given explicitly, because it decides between zh_Hant and plain zh; the
    // simplified locale below gets its script from Chinese with China.
    const QLocale traditional(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    const QLocale simplified(QLocale::Chinese, QLocale::China);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale japanese(QLocale::Japanese);
    const QString unsupported = QStringLiteral("This message isn't supported in your current version. Update to view it.");
    struct Case {
        const char* name;
        const char* metadata;
        QLocale locale;
        QString text;
    };
    // Traditional Chinese tries zh_Hant and then zh. Simplified takes zh first; with just zh-TW
    // and zh-HK present it takes zh-HK, the first in alphabetical order, before en. The key " JA "
    // still matches Japanese despite its spaces and capitals. Where neither the language nor en
    // has a non-blank string, the result is the notice, not an empty text.
    const Case cases[] = {
        {"traditional script tag", R"({"text_i18n": {"zh_Hant": "繁體", "en": "English"}})", traditional, "繁體"},
        {"language without the text falls to en", R"({"text_i18n": {"zh_Hant": "繁體", "en": "English"}})", german,
         "English"},
        {"traditional falls back to the bare language", R"({"text_i18n": {"zh": "简体", "en": "English"}})", traditional,
         "简体"},
        {"simplified takes the bare language over a variant", R"({"text_i18n": {"zh-Hant": "繁體", "zh": "简体"}})",
         simplified, "简体"},
        {"first variant of the language alphabetically", R"({"text_i18n": {"zh-TW": "台", "zh-HK": "港", "en": "E"}})",
         simplified, "港"},
        {"keys are normalised, values trimmed", R"({"text_i18n": {" JA ": "  日本語 ", "en": "E"}})", japanese, "日本語"},
        {"blank and non-string values do not count", R"({"text_i18n": {"ja": " ", "de": 1, "en": "E"}})", japanese, "E"},
        {"no matching language and no en", R"({"text_i18n": {"fr": "Bonjour"}})", german, unsupported},
        {"text_i18n that is not an object", R"({"text_i18n": "Hello"})", german, unsupported},
        {"no text_i18n", R"({"kind": "x"})", german, unsupported},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveSystemText(Json::parse(c.metadata), c.locale), c.text) << c.name;
    }
}

TEST(ResolveSystemText, follows_the_active_locale) {
    const Json metadata = Json::parse(R"({"text_i18n": {"zh_Hant": "繁體", "en": "English"}})");
    // The call without a locale must read the active one each time: the same metadata gives two
    // results, so nothing may be kept from the first call.
    setActiveLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
    EXPECT_EQ(resolveSystemText(metadata), QString::fromUtf8("繁體"));
    // This also leaves English active for tests that run later in the same process.
    setActiveLocale(QLocale(QLocale::English));
    EXPECT_EQ(resolveSystemText(metadata), "English");
}

}  // namespace
}  // namespace ostrel
