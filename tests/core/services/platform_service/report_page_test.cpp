/*
 * Tests the address of the page for reporting a user, and the share receiver used on the desktop.
 * The first test compares whole URLs, so order, omissions and reason names are all fixed at once.
 * The second parses the result back to show that awkward values survive intact, and the last one
 * only awaits the receiver's answer.
 */
#include "app/core/services/platform/report_page.h"
#include "app/core/services/platform/share_receiver.h"
#include "app/framework/async/run_task.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

const QString kOrigin = QStringLiteral("https://ostrel.example");

TEST(ReportPage, parameters_come_in_their_order_and_empty_ones_are_left_out) {
    struct Case {
        std::optional<QString> contextId;
        QString lang;
        ReportReason reason;
        QString reportedUser;
        std::optional<QString> reporter;
        QString expected;
    };
    // The type and the target are present in every row; the optional parts follow them, with the
    // reason placed before the language.
    const QString base = kOrigin + QStringLiteral("/ostrel/report?type=user&target_id=usr_t");
    // An empty string counts the same as no value: the third row passes empty strings for four
    // parameters and only the reason is added.
    const QList<Case> cases{
        {std::nullopt, QStringLiteral("en"), ReportReason::spam, QStringLiteral("usr_t"), QStringLiteral("usr_me"),
         base + QStringLiteral("&reported_user=usr_t&reporter=usr_me&reason=spam&lang=en")},
        {QStringLiteral("cnv_1"), QStringLiteral("zh"), ReportReason::porn, QStringLiteral("usr_t"), std::nullopt,
         base + QStringLiteral("&reported_user=usr_t&context_id=cnv_1&reason=porn&lang=zh")},
        {QString(), QString(), ReportReason::harassment, QString(), QString(), base + QStringLiteral("&reason=harassment")},
        {std::nullopt, QStringLiteral("ja"), ReportReason::hate, QString(), std::nullopt,
         base + QStringLiteral("&reason=hate&lang=ja")},
        {std::nullopt, QString(), ReportReason::violence, QString(), std::nullopt, base + QStringLiteral("&reason=violence")},
        {std::nullopt, QString(), ReportReason::other, QString(), std::nullopt, base + QStringLiteral("&reason=other")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildReportUrl(kOrigin, c.contextId, c.lang, c.reason, c.reportedUser, c.reporter,
                                 QStringLiteral("usr_t"), ReportTargetType::user),
                  c.expected);
    }
}

TEST(ReportPage, values_are_encoded_so_they_cannot_add_parameters) {
    // Left raw, the "&reason=spam" inside this value would read as a second reason. The plus,
    // space, slash and accented letter each need escaping too.
    const QString sneaky = QStringLiteral("a&reason=spam+b c/é");
    const QString url = buildReportUrl(kOrigin, sneaky, QStringLiteral("en"), ReportReason::other, sneaky, std::nullopt,
                                       sneaky, ReportTargetType::user);
    // The plus becomes %2B because a bare one is often read as a space, and é becomes its two
    // UTF-8 bytes. The closing & shows that the value ends there.
    EXPECT_TRUE(url.contains(QStringLiteral("target_id=a%26reason%3Dspam%2Bb%20c%2F%C3%A9&"))) << url.toStdString();
    const QUrlQuery query{QUrl(url)};
    // The awkward text is passed in three places, yet just one reason is found.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("reason")), QStringList{QStringLiteral("other")});
    EXPECT_EQ(query.queryItemValue(QStringLiteral("context_id"), QUrl::FullyDecoded), sneaky);
}

TEST(ShareReceiver, the_desktop_receives_no_share) {
    StubShareReceiver receiver;
    EXPECT_EQ(runTask(receiver.consumeInitial()), std::nullopt);
}

}  // namespace
}  // namespace ostrel
