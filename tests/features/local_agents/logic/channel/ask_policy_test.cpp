/*
 * Covers the rules that turn a tool request into two things: the category a standing grant would
 * be stored under, and the line shown to the owner. Key and blocker are computed independently
 * from the same input, so a request may have a key and still be barred from being remembered.
 * Callers have to consult both before they store a grant.
 */
#include "app/features/local_agents/logic/channel/ask_policy.h"

#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Dereferences the parse result unchecked, so each table entry must be a valid JSON object.
JsonValue askInput(const char* json) { return JsonValue(*parseJsonObject(QByteArray(json))); }

TEST(AskPolicy, grant_key_and_blocker_decide_what_always_may_remember) {
    struct Case {
        const char* input;
        const char* key;
        std::optional<PersistBlocker> blocker;
    };
    // The key is the tool name plus the first word of the first usable field: "  npm   run build "
    // gives "Bash:npm". Blank or null fields are skipped, and a message alone names no category.
    // The j delimiter is needed because a command such as "$(whoami)" followed by a quote would
    // end a plain raw string.
    const Case cases[] = {
        {R"j({"command":"npm test"})j", "Bash:npm", std::nullopt},
        {R"j({"command":"  npm   run build "})j", "Bash:npm", std::nullopt},
        // The real command hides inside the outer shell's argument.
        {R"j({"command":"bash -lc 'npm test'"})j", "Bash:bash", PersistBlocker::shellWrapper},
        {R"j({"command":"/usr/bin/zsh -c ls"})j", "Bash:/usr/bin/zsh", PersistBlocker::shellWrapper},
        {R"j({"command":"pwsh.exe -Command dir"})j", "Bash:pwsh.exe", PersistBlocker::shellWrapper},
        {R"j({"command":"npm test && npm run build"})j", "Bash:npm", PersistBlocker::shellMetacharacters},
        {R"j({"command":"npm test; rm -rf ~"})j", "Bash:npm", PersistBlocker::shellMetacharacters},
        {R"j({"command":"echo $(whoami)"})j", "Bash:echo", PersistBlocker::shellMetacharacters},
        {R"j({"command":"npm test\nrm x"})j", "Bash:npm", PersistBlocker::shellMetacharacters},
        {R"j({"command":"cat < in"})j", "Bash:cat", PersistBlocker::shellMetacharacters},
        // The head names the category even when the command text starts otherwise.
        {R"j({"command_head":"git","command":"GIT_DIR=x git status"})j", "Bash:git", std::nullopt},
        {R"j({"command":"   ","origin":"https://example.com/a page"})j", "Bash:https://example.com/a",
         std::nullopt},
        {R"j({"command":42})j", "Bash:42", std::nullopt},
        {R"j({})j", "Bash", PersistBlocker::noCategory},
        {R"j({"command":null,"message":"hi"})j", "Bash", PersistBlocker::noCategory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(grantKey(QStringLiteral("Bash"), askInput(c.input)), QString::fromUtf8(c.key));
        EXPECT_EQ(persistBlocker(askInput(c.input)), c.blocker);
    }
}

TEST(AskPolicy, request_description_prefers_what_the_owner_can_check) {
    struct Case {
        const char* input;
        const char* line;
    };
    // The order of preference is a display text contained in the command, the command, the
    // message, the url, then the query. With none of them, the fields are listed in input order,
    // so b stands before a.
    const Case cases[] = {
        {R"j({"command":"  cd /app && npm test ","command_display":"npm test"})j", "npm test"},
        // A display that is not part of the command would hide what really runs.
        {R"j({"command":"rm -rf /","command_display":"npm test"})j", "rm -rf /"},
        {R"j({"message":"  Open the door  ","url":"https://x.example"})j", "Open the door"},
        {R"j({"url":"https://x.example/p","query":"q"})j", "WebFetch https://x.example/p"},
        {R"j({"query":"weather"})j", "WebFetch weather"},
        {R"j({})j", "WebFetch"},
        {R"j({"b":1,"a":"two","c":true})j", "WebFetch b=1 a=two c=true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(describeRequest(QStringLiteral("WebFetch"), askInput(c.input)), QString::fromUtf8(c.line));
    }
}

}  // namespace
}  // namespace ostrel
