// Judging an agent's plug-in update offer, the chat locations agent hand-offs go to, and a connect
// code's expiry.
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/agent/logic/agent_plugin_updates.h"
#include "app/features/agent/logic/connector_submit.h"
#include "app/framework/json/json.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A comparison yields 1, 0 or -1 for a against b, and no value at all when one side cannot be read
// as a version. Callers must keep "no value" apart from "equal".
TEST(PluginVersions, compare_numerically_part_by_part) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> result;
    };
    // Parts are compared as numbers, so 1.10 beats 1.9 although it sorts lower as text. Missing
    // parts count as 0: 1.2 equals 1.2.0, while 1.2.3-4 has a fourth part of 4 against 0. A
    // leading v of either case and outer spaces are dropped. Words and empty parts make the
    // version unreadable. The largest part accepted is 18446744073709551615, the 64-bit unsigned
    // maximum; one more is refused, but leading zeros do not count towards that limit.
    const QList<Case> cases = {
        {"v1.10", "1.9", 1},
        {"1.9", "V1.10", -1},
        {"1.2.0", "1.2", 0},
        {" 1.2 ", "1.2.0", 0},
        {"1.2.3-4", "1.2.3", 1},
        {"1.2-beta", "1.2", std::nullopt},
        {"", "1.0", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"18446744073709551615", "18446744073709551614", 1},
        {"1.18446744073709551616", "1.0", std::nullopt},
        {"00000000000000000000001", "1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(comparePluginVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.result) << c.a << " vs " << c.b;
}

// The row offers an update only if the flag is set and the latest version compares as greater than
// the current one.
TEST(PluginVersions, offer_row_states) {
    const auto offer = [](bool available, const char* current, const char* latest) {
        AgentPluginUpdate update;
        update.available = available;
        update.currentVersion = QString::fromUtf8(current);
        update.latestVersion = QString::fromUtf8(latest);
        return update;
    };
    struct Case {
        std::optional<AgentPluginUpdate> update;
        AgentPluginUpdateRowState state;
    };
    // Without a current version the row is hidden, whatever the flag says of the offer. With one,
    // every doubt about the latest version ends in upToDate: an empty string or a part too large
    // for 64 bits gives no comparison result, and no result is not taken as newer.
    const QList<Case> cases = {
        {std::nullopt, AgentPluginUpdateRowState::hidden},
        {offer(true, "1.0", "1.1"), AgentPluginUpdateRowState::updateAvailable},
        {offer(true, "1.1", "1.1"), AgentPluginUpdateRowState::upToDate},
        {offer(false, "1.0", "1.1"), AgentPluginUpdateRowState::upToDate},
        {offer(true, "", "1.1"), AgentPluginUpdateRowState::hidden},
        {offer(true, "1.0", "18446744073709551616"), AgentPluginUpdateRowState::upToDate},
        {offer(true, "1.0", ""), AgentPluginUpdateRowState::upToDate},
    };
    for (const Case& c : cases) {
        // The label checks `update` first because the first case has none to read versions from.
        EXPECT_EQ(agentPluginUpdateRowStateOf(c.update), c.state)
            << (c.update ? QString(c.update->currentVersion + " -> " + c.update->latestVersion).toStdString() : std::string("none"));
    }
}

/// The query of a chat location as decoded values: a value holding "&" or "#" must come back whole.
QUrlQuery handoffQuery(const QString& location) { return QUrlQuery(location.mid(location.indexOf(u'?') + 1)); }

TEST(AgentHandOffs, chat_locations_encode_every_value) {
    const QString name = QStringLiteral("Tom & Jerry #1");
    const QString draft = QStringLiteral("Update now? 100% & restart");
    // The first argument is the open conversation and the last is the target. When they match, the
    // plan fills the draft in where the user already is and has no location.
    const AgentPluginUpdateHandoffPlan open = planAgentPluginUpdateHandoff(QStringLiteral("cnv_1"), name,
                                                                           QStringLiteral("usr_a"), draft, QStringLiteral("cnv_1"));
    EXPECT_TRUE(open.fillInPlace);
    EXPECT_EQ(open.location, std::nullopt);

    // The location is built from the last argument. Its slash has to become %2F, or the id would
    // be read as two path segments.
    const AgentPluginUpdateHandoffPlan elsewhere = planAgentPluginUpdateHandoff(
        QStringLiteral("cnv_2"), name, QStringLiteral("usr&a=b"), draft, QStringLiteral("cnv/1"));
    ASSERT_TRUE(elsewhere.location);
    EXPECT_TRUE(elsewhere.location->startsWith(QStringLiteral("/chat/cnv%2F1?")));
    // Both builders must keep the same encoding rules, so they run through the same checks. The
    // list holds copies of the strings, which live until the loop ends.
    for (const QString& location :
         {*elsewhere.location, connectorSubmitChatLocation(QStringLiteral("cnv/1"), name, QStringLiteral("usr&a=b"), draft)}) {
        const QUrlQuery query = handoffQuery(location);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), name) << location.toStdString();
        EXPECT_EQ(query.queryItemValue(QStringLiteral("peerId"), QUrl::FullyDecoded), QStringLiteral("usr&a=b"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("draft"), QUrl::FullyDecoded), draft);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("group")), QStringLiteral("false"));
    }
    EXPECT_EQ(handoffQuery(*elsewhere.location).queryItemValue(QStringLiteral("agent")), QStringLiteral("true"));
}

TEST(AgentHandOffs, connect_code_expiry_reads_seconds_or_an_instant) {
    // One second after the epoch, a time no readable case yields, so a fallback cannot be mistaken
    // for a parsed value.
    const QDateTime fallback = QDateTime::fromSecsSinceEpoch(1);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1767225600);
    struct Case {
        Json value;
        QDateTime expected;
    };
    // All readable forms name one instant: 1767225600 is midnight UTC on 1 January 2026, and 09:00
    // at +09:00 is the same moment. A fraction is cut off, not rounded, so .9 stays in the same
    // second. A boolean is not taken as the number 1, and 1e300 is far beyond any integer number
    // of seconds, so both give the fallback.
    const QList<Case> cases = {
        {Json(1767225600), at},
        {Json(1767225600.9), at},
        {Json("1767225600"), at},
        {Json("2026-01-01T00:00:00Z"), at},
        {Json("2026-01-01T09:00:00+09:00"), at},
        {Json(""), fallback},
        {Json("soon"), fallback},
        {Json(nullptr), fallback},
        {Json(true), fallback},
        {Json(1e300), fallback},
    };
    for (const Case& c : cases) EXPECT_EQ(parseExpiresAt(c.value, fallback), c.expected) << c.value.dump();
    // QDateTime equality compares instants and ignores the time zone, so the loop would not notice
    // a result left in UTC.
    EXPECT_EQ(parseExpiresAt(Json("2026-01-01T00:00:00Z"), fallback).timeSpec(), Qt::LocalTime);
}

}  // namespace
}  // namespace ostrel
