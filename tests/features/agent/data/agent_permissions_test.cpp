// An agent's permission record: how a permissions answer is read and how the panel's changes
// build the next record.
#include "app/features/agent/data/agent_permissions.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// AgentPermissions is checked as a value: fromMap reads a loosely typed answer into states and an
// audience, and withState and withAudience return changed copies. Reading keeps the audience order
// it was given, while withAudience puts it into a fixed order. Tables of cases cover wrong types,
// unknown names and empty input.
TEST(AgentPermissionsRecord, reads_states_and_audience_from_an_answer) {
    struct Case {
        const char* what;
        Json data;
        QMap<QString, QString> states;
        QStringList audience;
    };
    // An audience that is missing or not a list gives the default of owner and owner_friends. A
    // list is filtered to its strings, and owner is put in front if absent: ["agent_friends"]
    // becomes owner, agent_friends.
    const QList<Case> cases = {
        {"empty", Json::object(), {}, {"owner", "owner_friends"}},
        {"agent friends only", Json{{"moment.visibility", {"agent_friends"}}}, {}, {"owner", "agent_friends"}},
        {"visibility as a string", Json{{"moment.visibility", "agent_friends"}}, {}, {"owner", "owner_friends"}},
        {"non-string elements dropped", Json{{"moment.visibility", {1, "owner_friends", nullptr}}}, {},
         {"owner", "owner_friends"}},
        {"owner kept where it stands", Json{{"moment.visibility", {"agent_friends", "owner"}}}, {},
         {"agent_friends", "owner"}},
        {"states of strings only",
         Json{{"moment.publish", "deny"}, {"friend.add", true}, {"group.manage", 3}, {"moment.react", "allow"}},
         {{"moment.publish", "deny"}, {"moment.react", "allow"}},
         {"owner", "owner_friends"}},
        {"no object", Json::array(), {}, {"owner", "owner_friends"}},
    };
    for (const Case& c : cases) {
        const AgentPermissions permissions = AgentPermissions::fromMap(c.data);
        EXPECT_EQ(permissions.states, c.states) << c.what;
        EXPECT_EQ(permissions.audience, c.audience) << c.what;
    }
    const AgentPermissions read = AgentPermissions::fromMap(Json{{"friend.add", true}});
    // The non-string value was dropped on reading, so the key counts as unset and falls back to
    // "ask".
    EXPECT_EQ(read.stateOf("friend.add"), "ask") << "a literal true is no state";
    EXPECT_EQ(read.stateOf("moment.delete"), "ask");
    // read is const and stays as it was; the new state lives in the returned copy, whose audience
    // is unchanged.
    EXPECT_EQ(read.withState("moment.delete", "deny").stateOf("moment.delete"), "deny");
    EXPECT_EQ(read.withState("moment.delete", "deny").audience, read.audience);
}

// Owner cannot be switched off, and the result is ordered owner, owner_friends, agent_friends
// whatever the order before.
TEST(AgentPermissionsRecord, audience_changes_keep_owner_and_the_fixed_order) {
    struct Case {
        QStringList from;
        QString key;
        bool enabled;
        QStringList to;
    };
    // Unknown names are neither added nor kept. Switching off owner_friends in agent_friends,
    // owner, strangers removes strangers too and leaves owner, agent_friends. An empty audience
    // regains owner on the first change.
    const QList<Case> cases = {
        {{"owner", "owner_friends"}, "owner", false, {"owner", "owner_friends"}},
        {{"owner", "owner_friends"}, "owner_friends", false, {"owner"}},
        {{"owner"}, "agent_friends", true, {"owner", "agent_friends"}},
        {{"owner", "agent_friends"}, "owner_friends", true, {"owner", "owner_friends", "agent_friends"}},
        {{"owner"}, "strangers", true, {"owner"}},
        {{"agent_friends", "owner", "strangers"}, "owner_friends", false, {"owner", "agent_friends"}},
        {{}, "owner_friends", true, {"owner", "owner_friends"}},
    };
    for (const Case& c : cases) {
        AgentPermissions permissions;
        permissions.audience = c.from;
        // A non-default state shows that changing the audience carries the states along.
        permissions.states.insert("moment.publish", "deny");
        const AgentPermissions next = permissions.withAudience(c.key, c.enabled);
        EXPECT_EQ(next.audience, c.to) << c.from.join(',').toStdString() << " " << c.key.toStdString();
        EXPECT_EQ(next.states, permissions.states);
    }
}

}  // namespace
}  // namespace ostrel
