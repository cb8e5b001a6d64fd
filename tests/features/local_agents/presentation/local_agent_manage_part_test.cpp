// The manage page's local parts over a scripted agent client and an in-memory bindings file: the
// knobs each host offers, choices that clear the binding's values, a heartbeat of 0 that reads
// "Off" instead of dividing by it, the model check of an offline agent, the pipe pool and pipe
// sections, and the deletion of a local agent (a proxy's bare 404 is a failure, the service's
// "not found" lets a second Delete finish what the first left undone).
#include "app/core/network/api_exception.h"
#include "app/features/agent/data/agent_gone.h"
#include "app/features/agent/presentation/agent_manage_local_part.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/features/agent/presentation/agent_panel_rows.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/presentation/local_agent_manage_part.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/agent/presentation/agent_page_harness.h"
#include "tests/support/accessible_texts.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace ostrel::test {
namespace {

// Holds the bindings in memory in place of the file on disk. Tests seed `stored`, let the page
// write through the bindings provider, and read `stored` again to see what was kept. A write that
// is told to fail throws before it touches the list, so the old bindings survive it, as the
// deletion test needs.
class MemoryBindingsFile final : public LocalAgentBindingsFile {
public:
    QCoro::Task<QList<LocalAgentBinding>> load() override {
        QList<LocalAgentBinding> copy = stored;
        co_return copy;
    }
    QCoro::Task<void> save(QList<LocalAgentBinding> bindings) override {
        if (failSaves > 0) {
            --failSaves;
            throw AppException(QStringLiteral("disk full"));
        }
        stored = bindings;
        co_return;
    }
    QCoro::Task<void> deleteAll() override {
        if (failSaves > 0) {
            --failSaves;
            throw AppException(QStringLiteral("disk full"));
        }
        stored.clear();
        co_return;
    }
    QList<LocalAgentBinding> stored;
    // The number of writes still to fail, shared by save() and deleteAll(). With 1, the next write
    // throws "disk full" and brings it to 0, and the one after that succeeds.
    int failSaves = 0;
};

// Global because the suite's overrides are set before any test object exists. The provider's
// lambda reads this pointer when it is called, so the file that a test's constructor puts here is
// the one it hands out.
std::shared_ptr<MemoryBindingsFile> bindingsFile;

const QString kAgent = QStringLiteral("agt_local");

// Model, effort and heartbeat are left at their defaults, so a test sets just the values it is
// about.
LocalAgentBinding localBinding(const QString& hostId) {
    LocalAgentBinding binding;
    binding.agentId = kAgent;
    binding.userId = QStringLiteral("usr_local");
    binding.conversationId = QStringLiteral("conv_local");
    binding.hostId = hostId;
    binding.workdir = QStringLiteral("/tmp/local-agent");
    binding.nickname = QStringLiteral("Scout");
    return binding;
}

// Opens the real manage page for the agent kAgent, with its local part plugged in through the
// provider that the page asks. Changes are checked on two sides: in the rows of the page and in
// the bindings file behind it.
class LocalAgentManagePartTest : public AgentPageHarness {
protected:
    // The hook is a static member of the base harness, so it is set once before the suite's tests
    // and cleared after them. Left set, it would carry these overrides into other suites that use
    // the same harness.
    static void SetUpTestSuite() {
        AgentPageHarness::suiteOverrides = [] {
            std::vector<Override> overrides;
            overrides.push_back(localAgentBindingsFileProvider.overrideWith(
                [](Ref&) { return std::shared_ptr<LocalAgentBindingsFile>(bindingsFile); }));
            // Both runtimes are null, so no local agent runs behind the page. The offline model
            // check below relies on this.
            overrides.push_back(localAgentRuntimeProvider.overrideWithValue(std::shared_ptr<LocalAgentRuntime>()));
            overrides.push_back(machineChannelRuntimeProvider.overrideWithValue(std::shared_ptr<MachineChannelRuntime>()));
            overrides.push_back(agentManageLocalPartProvider.overrideWith([](Ref& ref) {
                // The factory is called after this lambda has returned, so it captures the
                // container's address and not the `ref` parameter.
                ProviderContainer* container = &ref.container();
                return AgentManageLocalPartFactory([container](AgentManagePage& page) -> std::unique_ptr<AgentManageLocalPart> {
                    return std::make_unique<LocalAgentManagePart>(*container, page);
                });
            }));
            return overrides;
        };
    }
    static void TearDownTestSuite() { AgentPageHarness::suiteOverrides = nullptr; }

    LocalAgentManagePartTest() { bindingsFile = std::make_shared<MemoryBindingsFile>(); }

    // The file is filled before the provider is invalidated, so that the next read loads this
    // binding and not that of an earlier call. This is what lets a test call it in a loop on one
    // container. The page comes last, when its binding and its local lookup are both in place.
    AgentManagePage* openLocal(const LocalAgentBinding& binding, const QString& hostName = QStringLiteral("Claude Code")) {
        bindingsFile->stored = {binding};
        container.invalidate(localAgentsProvider);
        setLocal(kAgent, {.binding = binding, .hostName = hostName});
        AgentInfo entry;
        entry.id = kAgent;
        entry.userId = binding.userId;
        entry.nickname = binding.nickname;
        auto* page = new AgentManagePage(container, kAgent, entry);
        showInSheet(page, activeAppLocalizations().agentManageTitle());
        lapse(0);
        frames(3);
        return page;
    }
    // Reads the file's content and not the page's state. It is nullopt once the agent's binding
    // has been removed.
    std::optional<LocalAgentBinding> stored() const {
        for (const LocalAgentBinding& binding : bindingsFile->stored)
            if (binding.agentId == kAgent) return binding;
        return std::nullopt;
    }
    template <typename W = QWidget>
    W* find(AgentManagePage* page, const QString& name) const {
        return page->findChild<W*>(name);
    }
    static QStringList optionLabels(AgentPopupRow* row) {
        QStringList labels;
        for (const PanelPopupOption& option : row->options()) labels.append(option.label);
        return labels;
    }
    /// A click on the deletion cell, scrolled into view as the owner would.
    void clickDeleteCell(AgentManagePage* page) {
        QWidget* cell = page->part(QStringLiteral("agent-delete"));
        ASSERT_TRUE(cell);
        if (auto* scroll = page->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(cell);
        frames(2);
        // The press goes to what lies under the pointer, as the window system would deliver it.
        const QPoint centre = cell->rect().center();
        // childAt() gives null where no child covers the centre; then the cell itself takes the
        // click.
        QWidget* target = cell->childAt(centre) ? cell->childAt(centre) : cell;
        // The point is translated into the target's own coordinates. With the centre at (50, 20)
        // and a child placed at (10, 5) in the cell, the click goes to (40, 15) in the child.
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(cell, centre));
        frames(3);
    }
    // Returns the first label in the note that has text. A missing note gives an empty string,
    // which then fails the comparison in the test without a crash.
    static QString footNote(AgentManagePage* page) {
        QWidget* note = page->findChild<QWidget*>(QStringLiteral("local-heartbeat-note"));
        if (!note) return {};
        const QList<QLabel*> labels = note->findChildren<QLabel*>();
        for (QLabel* label : labels)
            if (!label->text().isEmpty()) return label->text();
        return {};
    }
};

TEST_F(LocalAgentManagePartTest, each_host_offers_its_own_knobs) {
    const AppLocalizations& texts = activeAppLocalizations();
    // `typedModel` says whether a model name may be typed by hand. `character` covers both the
    // character row and the persona, which appear together for the model API host and are absent
    // for the two program hosts.
    struct Case {
        const char* host;
        bool typedModel;
        QStringList efforts;
        bool character;
    };
    // The host's own default comes first, ahead of the named levels.
    const QStringList levels{texts.localAgentFollowsHostDefault(), "low", "medium", "high", "xhigh", "max"};
    const Case cases[] = {
        {"codex", true, levels, false},
        {"claudecode", true, levels, false},
        {"openai_compatible", false, {}, true},
    };
    for (const Case& c : cases) {
        AgentManagePage* page = openLocal(localBinding(QString::fromLatin1(c.host)));
        ASSERT_TRUE(find(page, QStringLiteral("local-model-settings"))) << c.host;
        auto* model = find<ModelPickerField>(page, QStringLiteral("local-model"));
        // A missing field counts as not allowing a typed model, so the openai_compatible case
        // holds with a field that only lists models and also with no field.
        EXPECT_EQ(model && model->options().allowCustom, c.typedModel) << c.host;
        if (model) EXPECT_TRUE(model->options().allowHostDefault);
        auto* effort = find<AgentPopupRow>(page, QStringLiteral("local-effort"));
        // No effort row reads as an empty list, which is what the openai_compatible case expects.
        EXPECT_EQ(effort ? optionLabels(effort) : QStringList(), c.efforts) << c.host;
        EXPECT_EQ(find(page, QStringLiteral("local-character")) != nullptr, c.character) << c.host;
        EXPECT_TRUE(find(page, QStringLiteral("local-heartbeat"))) << c.host;
        EXPECT_EQ(find(page, QStringLiteral("agent-persona")) != nullptr, c.character) << "persona only for a model API";
        EXPECT_TRUE(find(page, QStringLiteral("agent-schedule"))) << c.host;
        // The sheet is closed before the next case, or the pages would pile up in the window.
        popModalResult(container, page, QVariant());
        frames(3);
    }
}

TEST_F(LocalAgentManagePartTest, heartbeat_row_and_note_read_the_stored_minutes_and_zero_reads_off) {
    const AppLocalizations& texts = activeAppLocalizations();
    struct Case {
        std::optional<int> minutes;
        QString row;
        QString note;
    };
    // The note counts heartbeats in a day of 1440 minutes: 1440 / 180 = 8 and 1440 / 60 = 24.
    // Zero, a negative number and an unset value share one branch, "Off" with its hint, so none of
    // them reaches the division.
    const Case cases[] = {
        {180, texts.localAgentsHeartbeatEvery(180), texts.localAgentsHeartbeatCost(8)},
        {60, texts.localAgentsHeartbeatEvery(60), texts.localAgentsHeartbeatCost(24)},
        {0, texts.machineOrchOff(), texts.localAgentsHeartbeatOffHint()},
        {-5, texts.machineOrchOff(), texts.localAgentsHeartbeatOffHint()},
        {std::nullopt, texts.machineOrchOff(), texts.localAgentsHeartbeatOffHint()},
    };
    for (const Case& c : cases) {
        LocalAgentBinding binding = localBinding(QStringLiteral("codex"));
        binding.heartbeatMinutes = c.minutes;
        AgentManagePage* page = openLocal(binding);
        auto* row = find<AgentPopupRow>(page, QStringLiteral("local-heartbeat"));
        ASSERT_TRUE(row);
        // The -1 is just a label for the unset case in a failure message; the expected texts do
        // not depend on it.
        EXPECT_EQ(row->shownText(), c.row) << c.minutes.value_or(-1);
        EXPECT_EQ(footNote(page), c.note) << c.minutes.value_or(-1);
        popModalResult(container, page, QVariant());
        frames(3);
    }
}

TEST_F(LocalAgentManagePartTest, host_default_and_off_clear_the_bindings_values) {
    LocalAgentBinding binding = localBinding(QStringLiteral("codex"));
    binding.effort = QStringLiteral("high");
    binding.heartbeatMinutes = 30;
    AgentManagePage* page = openLocal(binding);
    // The empty string is the value behind the "host default" option. It has to arrive in the
    // binding as nullopt, not as an effort with an empty name.
    find<AgentPopupRow>(page, QStringLiteral("local-effort"))->choose(QVariant(QString()));
    frames(3);
    // "off" clears the minutes to nullopt and does not store a 0, although the page would read
    // both as off.
    find<AgentPopupRow>(page, QStringLiteral("local-heartbeat"))->choose(QVariant(QStringLiteral("off")));
    frames(3);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->effort, std::nullopt);
    EXPECT_EQ(stored()->heartbeatMinutes, std::nullopt);
    EXPECT_EQ(footNote(page), activeAppLocalizations().localAgentsHeartbeatOffHint());

    // The options carry their minutes as text: "60" is stored as the number 60, and the note
    // follows with 1440 / 60 = 24 beats a day.
    find<AgentPopupRow>(page, QStringLiteral("local-heartbeat"))->choose(QVariant(QStringLiteral("60")));
    frames(3);
    EXPECT_EQ(stored()->heartbeatMinutes, 60);
    EXPECT_EQ(footNote(page), activeAppLocalizations().localAgentsHeartbeatCost(24));
}

TEST_F(LocalAgentManagePartTest, an_offline_agents_model_check_says_so_and_keeps_the_old_model) {
    LocalAgentBinding binding = localBinding(QStringLiteral("claudecode"));
    binding.model = QStringLiteral("sonnet");
    AgentManagePage* page = openLocal(binding);
    auto* field = find<ModelPickerField>(page, QStringLiteral("local-model"));
    ASSERT_TRUE(field);
    // The field is opened first, because the search box is asked for as part of the open list.
    field->open();
    frames(2);
    ASSERT_TRUE(field->searchEdit());
    field->searchEdit()->setText(QStringLiteral("  opus  "));
    frames(2);
    ASSERT_FALSE(field->rows().isEmpty());
    // The first row stands for the text that was typed and not for a listed model, so committing
    // row 0 asks for a model the page has to verify.
    ASSERT_TRUE(field->rows().first().typed);
    field->commitRow(0);
    frames(4);
    const AppLocalizations& texts = activeAppLocalizations();
    // Both snacks are expected, in this order: the check is announced first and then given up
    // because the agent is not online.
    EXPECT_EQ(snackTexts(), (QStringList{texts.localAgentsModelVerifying(), texts.localAgentsModelNeedsOnline()}));
    EXPECT_EQ(stored()->model, QStringLiteral("sonnet"));
    // The field is looked up again and not reached through `field`, since the page may have
    // rebuilt its rows after the commit.
    EXPECT_EQ(find<ModelPickerField>(page, QStringLiteral("local-model"))->effectiveValue(), QStringLiteral("sonnet"));
}

TEST_F(LocalAgentManagePartTest, pipe_pool_and_pipe_sections_show_what_the_channel_holds) {
    const AppLocalizations& texts = activeAppLocalizations();
    AgentManagePage* page = openLocal(localBinding(QStringLiteral("claudecode")));
    EXPECT_FALSE(find(page, QStringLiteral("local-pipe-pool"))) << "not a machine agent";
    popModalResult(container, page, QVariant());
    frames(3);

    // A main agent without pipes: the count against the default limit, and the empty note.
    LocalAgentBinding main = localBinding(QStringLiteral("claudecode"));
    // The steps of openLocal() are repeated by hand, because that helper sets no machineScope, and
    // the scope is what makes this agent a machine's main agent with a pool.
    bindingsFile->stored = {main};
    container.invalidate(localAgentsProvider);
    setLocal(kAgent, {.binding = main, .machineScope = QStringLiteral("laptop"), .hostName = QStringLiteral("Claude Code")});
    AgentInfo entry;
    entry.id = kAgent;
    page = new AgentManagePage(container, kAgent, entry);
    showInSheet(page, texts.agentManageTitle());
    frames(4);
    auto* limit = find<AgentPanelRow>(page, QStringLiteral("local-pipe-max"));
    ASSERT_TRUE(limit);
    // No pipes are in use out of a limit of three.
    EXPECT_EQ(limit->value(), QStringLiteral("0 / 3"));
    EXPECT_TRUE(find(page, QStringLiteral("local-pipe-pool-empty")));
    popModalResult(container, page, QVariant());
    frames(3);

    // An unbound pipe: "Idle", and neither Unbind nor Rebind.
    MachinePipeView pipe;
    pipe.pipe.ownerScope = QStringLiteral("laptop");
    pipe.pipe.creds.agentId = QStringLiteral("agt_pipe");
    pipe.pipe.creds.nickname = QStringLiteral("Laptop A");
    pipe.pipe.label = QStringLiteral("A");
    // The pipe has no boundSessionId, so it counts as idle. Its owner scope "laptop" is the same
    // one that the lookup below gives for the page.
    container.set(machinePipesProvider, QList<MachinePipeView>{pipe});
    // The lookup names the scope and then the main agent, by nickname and id. The page itself is
    // opened for the pipe's own agent id.
    setLocal(QStringLiteral("agt_pipe"), {.pipe = AgentPipeLookup{QStringLiteral("laptop"), QStringLiteral("Scout"), kAgent}});
    entry.id = QStringLiteral("agt_pipe");
    page = new AgentManagePage(container, entry.id, entry);
    showInSheet(page, texts.agentManageTitle());
    frames(4);
    auto* binding = find<AgentPanelRow>(page, QStringLiteral("local-pipe-binding"));
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->value(), texts.machinePipeCardIdle());
    EXPECT_TRUE(binding->valueMuted());
    EXPECT_FALSE(find(page, QStringLiteral("local-pipe-unbind")));
    EXPECT_FALSE(find(page, QStringLiteral("local-pipe-rebind")));
    EXPECT_EQ(find<AgentPanelRow>(page, QStringLiteral("local-pipe-affinity"))->value(), texts.commonNotSet());

    // Bound, with no live session to move to: the snack, no menu.
    pipe.pipe.boundSessionId = QStringLiteral("s1");
    pipe.pipe.affinityCwd = QStringLiteral("/home/me/projects/atlas");
    // The page stays open here: the new provider value alone has to refresh it. That is why the
    // rows are looked up anew after the frames.
    container.set(machinePipesProvider, QList<MachinePipeView>{pipe});
    frames(4);
    // The card names the project by the last part of affinityCwd, so "/home/me/projects/atlas"
    // reads "atlas".
    EXPECT_EQ(find<AgentPanelRow>(page, QStringLiteral("local-pipe-binding"))->value(), texts.machinePipeCardBound("atlas"));
    ASSERT_TRUE(find(page, QStringLiteral("local-pipe-unbind")));
    find<AgentPanelRow>(page, QStringLiteral("local-pipe-rebind"))->activate();
    frames(2);
    EXPECT_EQ(snackTexts(), QStringList{texts.machinePipeNoLiveSessions()});
}

TEST_F(LocalAgentManagePartTest, deleting_asks_about_my_agent_when_the_name_is_empty) {
    LocalAgentBinding binding = localBinding(QStringLiteral("codex"));
    // Cleared before the page opens, because openLocal() copies the nickname into the page's entry
    // as well. Both names are then empty, and the title falls back to "my agent".
    binding.nickname.clear();
    AgentManagePage* page = openLocal(binding);
    clickDeleteCell(page);
    ASSERT_TRUE(dialog());
    const QStringList shown = accessibleTexts(dialog());
    EXPECT_TRUE(shown.join('\n').contains(activeAppLocalizations().localAgentsDeleteTitle(activeAppLocalizations().agentMyAgent())));
    answerConfirm(false);
    // Declining the dialog must send nothing to the service.
    EXPECT_TRUE(agents->writes().isEmpty());
}

TEST_F(LocalAgentManagePartTest, deletion_counts_only_the_services_own_not_found_as_gone) {
    const AppLocalizations& texts = activeAppLocalizations();
    const auto clickDelete = [&](AgentManagePage* page) {
        clickDeleteCell(page);
        answerConfirm(true);
        frames(4);
    };

    // A proxy's 404 page: a failure; the binding stays and the page can try again.
    agents->writeErrors.insert(0, std::make_exception_ptr(TransportException(
                                      TransportFailureKind::badResponse, QStringLiteral("HTTP 404"), 404,
                                      QByteArray("<html><h1>404 Not Found</h1></html>"))));
    AgentManagePage* page = openLocal(localBinding(QStringLiteral("codex")));
    clickDelete(page);
    ASSERT_TRUE(stored()) << "the account may live: the binding stays";
    ASSERT_FALSE(snackTexts().isEmpty());
    // Formatted with an empty reason, the text leaves just its fixed beginning, so the check holds
    // whatever reason follows.
    EXPECT_TRUE(snackTexts().last().startsWith(texts.localAgentsDeleteFailed(QString())));
    // Has to be back to false after a failure, or the page could not take the next click on
    // Delete.
    EXPECT_FALSE(page->deleting());

    // The account goes but the bindings file cannot be written: the failure shows, and the
    // second Delete, answered "not found" by the service, finishes.
    bindingsFile->failSaves = 1;
    // The service accepts this deletion, and then the one failing write keeps the binding in the
    // file. The agent is now gone on one side and still listed on the other, which is the state
    // the third click has to resolve.
    clickDelete(page);
    ASSERT_TRUE(stored());
    EXPECT_TRUE(snackTexts().last().startsWith(texts.localAgentsDeleteFailed(QString())));
    agents->writeErrors.insert(2, std::make_exception_ptr(ApiException(404, QStringLiteral("agent not found"))));
    clickDelete(page);
    EXPECT_FALSE(stored());
    // Three entries show that each confirmed click went to the service again, even after the
    // account had already been removed there.
    EXPECT_EQ(agents->writes(), (QStringList{"delete agt_local", "delete agt_local", "delete agt_local"}));
}

// Saves pictures for looking at and expects nothing of them. For each look and each kind of host
// there is one picture at the model settings and one at the bottom of the page, with model, effort
// and heartbeat set so that the rows show values.
TEST_F(LocalAgentManagePartTest, gallery) {
    struct Kind {
        const char* name;
        const char* host;
        const char* hostName;
    };
    const Kind kinds[] = {{"claude", "claudecode", "Claude Code"}, {"api", "openai_compatible", "Model API"}};
    for (const KitLook& look : kKitLooks) {
        // Lives for one round of the loop, so a look is undone before the next one is applied.
        ScopedKitLook scoped(look);
        for (const Kind& kind : kinds) {
            LocalAgentBinding binding = localBinding(QString::fromLatin1(kind.host));
            binding.model = QStringLiteral("sonnet");
            binding.effort = QStringLiteral("high");
            binding.heartbeatMinutes = 60;
            AgentManagePage* page = openLocal(binding, QString::fromLatin1(kind.hostName));
            if (QWidget* section = find(page, QStringLiteral("local-model-settings"))) {
                if (auto* scroll = page->findChild<QScrollArea*>()) {
                    // Zero margins scroll just far enough to bring the section into view.
                    scroll->ensureWidgetVisible(section, 0, 0);
                    frames(2);
                }
            }
            saveSnapshot(*window, QStringLiteral("manage_local_%1_%2").arg(QLatin1String(kind.name), QLatin1String(look.suffix)));
            if (auto* scroll = page->findChild<QScrollArea*>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                frames(2);
                saveSnapshot(*window,
                             QStringLiteral("manage_local_%1_bottom_%2").arg(QLatin1String(kind.name), QLatin1String(look.suffix)));
            }
            popModalResult(container, page, QVariant());
            frames(3);
        }
    }
}

TEST(AgentGoneAnswerTest, only_the_services_envelope_says_gone) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        bool gone;
    };
    // Either sign is enough if it comes from the service itself: the code 404, or a "not found"
    // message under another code such as 40001, whatever its capitals. A bare HTTP 404 is no
    // proof, even with "Not Found" as its body, because a proxy can answer that way. The same
    // status counts once the body carries the service's JSON envelope.
    const Case cases[] = {
        {"envelope code 404", std::make_exception_ptr(ApiException(404, QStringLiteral("agent not found"))), true},
        {"message says not found", std::make_exception_ptr(ApiException(40001, QStringLiteral("Agent Not Found"))), true},
        {"other service error", std::make_exception_ptr(ApiException(500, QStringLiteral("internal"))), false},
        {"bare HTTP 404", std::make_exception_ptr(TransportException(TransportFailureKind::badResponse, QStringLiteral("404"), 404,
                                                                     QByteArray("Not Found"))),
         false},
        {"HTTP 404 carrying the envelope",
         std::make_exception_ptr(TransportException(TransportFailureKind::badResponse, QStringLiteral("404"), 404,
                                                    QByteArray(R"({"code":404,"msg":"agent not found"})"))),
         true},
        {"connection error", std::make_exception_ptr(TransportException(TransportFailureKind::connectionError, QStringLiteral("refused"))),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAgentGoneAnswer(c.failure), c.gone) << c.name;
}

}  // namespace
}  // namespace ostrel::test
