// The activity stops of an agent in a group: the lists and labels around the default, custom and
// hour-long pauses, the slider position of a mode and pause, clamping, and when the labels row
// collapses to the current label.
#include "app/features/chat/presentation/groups/agent_activity_level.h"
#include "app/features/chat/presentation/groups/agent_activity_slider.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QStringList activityLabels(const QList<AgentActivityStop>& stops) {
    QStringList labels;
    for (const AgentActivityStop& stop : stops) labels.append(agentActivityStopLabel(stop, lookupAppLocalizations(u"en")));
    return labels;
}

TEST(AgentActivityLevel, stop_lists_and_labels_follow_the_stored_pause) {
    const struct {
        qint64 seconds;
        QStringList labels;
    } cases[] = {
        {10, {"@ only", "1m", "10s", "5s", "Real-time"}},
        {120, {"@ only", "2m", "1m", "5s", "Real-time"}},
        {3600, {"@ only", "1h", "1m", "5s", "Real-time"}},
        {60, {"@ only", "1m", "5s", "Real-time"}},
        {0, {"@ only", "1m", "5s", "Real-time"}},
        {90, {"@ only", "90s", "1m", "5s", "Real-time"}},
        {7200, {"@ only", "2h", "1m", "5s", "Real-time"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(activityLabels(agentActivityStops(c.seconds)), c.labels);
    }
    EXPECT_TRUE(AgentActivityStop::replyAll(120).isCustom());
    EXPECT_FALSE(AgentActivityStop::replyAll(5).isCustom());
    EXPECT_FALSE(AgentActivityStop::mentionOnly().isCustom());
}

TEST(AgentActivityLevel, the_slider_position_of_a_mode_and_pause) {
    const struct {
        const char* mode;
        qint64 seconds;
        int index;
    } cases[] = {
        {"mention", 10, 0}, {"all", 10, 2}, {"all", 60, 1}, {"all", 1, 3},
        {"all", 0, 3},  // no stop of its own: the nearest, never "@ only"
        {"all", -40, 3}, {"all", 3600, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.seconds));
        EXPECT_EQ(agentActivityIndex(QString::fromLatin1(c.mode), c.seconds), c.index);
    }
    const QList<AgentActivityStop> stops = agentActivityStops(10);
    EXPECT_EQ(agentActivityStopAt(stops, -3), AgentActivityStop::mentionOnly());
    EXPECT_EQ(agentActivityStopAt(stops, 2), AgentActivityStop::replyAll(10));
    EXPECT_EQ(agentActivityStopAt(stops, 99), AgentActivityStop::replyAll(1));
}

TEST(AgentActivityLevel, the_labels_row_collapses_to_the_current_label_when_they_do_not_fit) {
    AgentActivityLabels labels;
    labels.setLabels(activityLabels(agentActivityStops(10)), 2);
    labels.resize(400, 20);
    EXPECT_FALSE(labels.collapsed());
    labels.resize(90, 20);
    EXPECT_TRUE(labels.collapsed());
}

}  // namespace
}  // namespace ostrel
