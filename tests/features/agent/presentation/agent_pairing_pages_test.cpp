// The registration, pairing and agent-image pages against a scripted agent service on fake time:
// the catalogue's states, each pairing mode's payload, copy report and waiting row, the refresh
// confirmation, the countdown label's steady width, the image preview's single creation and its
// error snacks, and the creating page's views; screenshots in light and dark, English and Chinese.
#include "app/core/network/api_exception.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/ink_response.h"
#include "app/features/agent/data/agent_connector_settings.h"
#include "app/features/agent/logic/connector_catalog_notifier.h"
#include "app/features/agent/presentation/agent_image_pages.h"
#include "app/features/agent/presentation/connect_agent_page.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/agent/presentation/create_agent_page.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/agent_repository_stub.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <deque>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Agent service answering from public fields that are read when a call runs, so a test can change
// what the next poll reports while a page is open. Code requests, status polls, copy reports and
// creations go into `calls` in order; polls of an image instance leave no entry there.
class PagesAgents final : public AgentRepositoryStub {
public:
    // `force` changes only the log entry, not the answer. Codes are taken from the front of
    // `codes`, and the fixed code comes back once the list is empty: with {OLD111, NEW222} the
    // first call gives OLD111, the second NEW222 and a third Q7K2M9.
    QCoro::Task<JsonValue> createConnectCode(bool force) override {
        calls.append(force ? QStringLiteral("code forced") : QStringLiteral("code"));
        co_return JsonValue(Json{{"code", QString(codes.isEmpty() ? QStringLiteral("Q7K2M9") : codes.takeFirst())}});
    }
    QCoro::Task<JsonValue> pollConnectStatus(const QString& code) override {
        calls.append(QStringLiteral("status ") + code);
        // The conversation id is present even while the status is pending, so `paired` is the one
        // field a test flips to move a page on.
        co_return JsonValue(Json{{"status", paired ? "paired" : "pending"}, {"conversation_id", "cnv_new"}});
    }
    QCoro::Task<void> reportCodeCopied(const QString& code, const QString& source) override {
        // The entry reads like "copied Q7K2M9 command", code first and then the source, and tests
        // search for that exact text.
        calls.append(QStringLiteral("copied ") + code + u' ' + source);
        co_return;
    }
    QCoro::Task<JsonValue> createAgentFromImage(const QString& name, const QString& shareCode, const QString&) override {
        // Logged before the gate, so a started creation is counted even while its answer is held
        // back. The error is looked at after the gate, which lets a test hold a failure back too.
        calls.append(QStringLiteral("create ") + name + u' ' + shareCode);
        if (createGate) co_await *createGate;
        // Rethrowing the stored exception keeps its type and code, which decide the snack text the
        // page shows.
        if (createError) std::rethrow_exception(createError);
        co_return JsonValue(createAnswer);
    }
    QCoro::Task<JsonValue> pollImageInstanceStatus(const QString&) override {
        co_return JsonValue(Json{{"current_state", instanceState}});
    }
    // Pairing never succeeds here, so the tests take the creating page out of its waiting view by
    // a time-out or a failed instance.
    QCoro::Task<JsonValue> pollImagePairing(const QString&) override { co_return JsonValue(Json{{"paired", false}}); }

    QStringList calls;
    QStringList codes;
    bool paired = false;
    // Null means a creation answers without waiting.
    std::shared_ptr<Gate> createGate;
    // When set, it wins over `createAnswer`.
    std::exception_ptr createError;
    Json createAnswer = Json{{"name", "inst-7"}};
    std::string instanceState = "starting";
};

// Keeps each text in order instead of touching the desktop's clipboard, so a test sees both what
// was copied and how often.
class FakeClipboard final : public TextClipboard {
public:
    bool writeText(const QString& text) override {
        written.append(text);
        return true;
    }
    QStringList written;
};

/// Every page counts as inside a sheet, as the desktop always shows these pages.
class AlwaysInSheet final : public DesktopModalScopeLookup, public DesktopModalScope {
public:
    // One object is both the lookup and the scope, so whichever widget asks gets the same sheet.
    // The cast is needed because the lookup is const while the scope it hands out can be changed.
    DesktopModalScope* of(QWidget*) const override { return const_cast<AlwaysInSheet*>(this); }
    QString title() const override { return m_title; }
    void setTitle(const QString& title) override {
        m_title = title;
        // The history is kept beside the current title, so a test can check the first title set
        // even if a later page sets another.
        titles.append(title);
    }
    QList<QObject*> headerActions() const override { return {}; }
    void setHeaderActions(QList<QObject*>) override {}
    QStringList titles;

private:
    QString m_title;
};

/// Records pushed pages; a push completes only when the test pops it.
class RecordingNavigator final : public PageNavigator {
public:
    // Root and nearest pushes share one record, so tests can't tell them apart by `pushed`.
    QCoro::Task<QVariant> pushOnRoot(QWidget* context, QWidget* page) override { return pushOnNearest(context, page); }
    QCoro::Task<QVariant> pushOnNearest(QWidget*, QWidget* page) override {
        // The page is only recorded: it gets no parent and is not shown, so the test that caused
        // the push has to delete it.
        pushed.append(page);
        // The coroutine holds its own reference to the gate, so the gate outlives its removal from
        // `gates` when the page is popped.
        auto gate = std::make_shared<Gate>();
        gates.append(gate);
        co_await *gate;
        co_return QVariant();
    }
    bool nearestCanPop(QWidget*) const override { return true; }
    void popNearest(QWidget*, const QVariant&) override {
        ++pops;
        // The latest push is completed first, as on a real stack. With no push waiting only the
        // counter moves, which lets a page shown directly by a test ask to be popped.
        if (!gates.isEmpty()) gates.takeLast()->release();
    }
    // Counts like the other pop but completes no push, so a page waiting on its gate keeps
    // waiting.
    void popRoot(QWidget*, const QVariant&) override { ++pops; }
    // Guarded pointers turn null when a page is deleted, so the record can't dangle after a test
    // frees one.
    QList<QPointer<QWidget>> pushed;
    QList<std::shared_ptr<Gate>> gates;
    int pops = 0;
};

// Catalogue source with no cache: reads find nothing and writes are dropped, so what a load gets
// depends on `raw`, `fail` and `gate` alone.
class ScriptedCatalog final : public ConnectorCatalogRepo {
public:
    QCoro::Task<JsonValue> fetchRaw() override {
        // Counted before the gate and the failure, so held and failed fetches are included.
        ++fetches;
        if (gate) co_await *gate;
        if (fail) throw ApiException(-1, QStringLiteral("offline"));
        co_return JsonValue(raw);
    }
    QCoro::Task<std::optional<JsonValue>> readCached() override { co_return std::nullopt; }
    void writeCache(const JsonValue&) override {}
    Json raw = Json::array();
    bool fail = false;
    std::shared_ptr<Gate> gate;
    int fetches = 0;
};

// A complete catalogue entry with its texts in English and Chinese. `{code}` in the install
// command is the place the connect code goes: with Q7K2M9 the copied text ends in "activate it
// with Q7K2M9."
Json connectorEntry(const char* id, const char* name, bool official) {
    return Json{{"id", id},
                {"owner", "acme"},
                {"repo", std::string("ostrel-") + id},
                {"official", official},
                {"install_command", "Install the connector and activate it with {code}."},
                {"agent_name", Json{{"en", name}, {"zh", name}}},
                {"summary", Json{{"en", "Joins your runtime to Ostrel in one step."}, {"zh", "一步把你的运行时接入 Ostrel。"}}},
                {"features", Json{{"en", Json::array({"Replies in the chat"})}, {"zh", Json::array({"在聊天中回复"})}}},
                {"notes", Json{{"en", Json::array({"Restart the runtime afterwards."})}, {"zh", Json::array({"安装后重启运行时。"})}}}};
}

class AgentPairingPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reduced motion is a process-wide setting, so TearDown has to switch it off again for the
        // tests that follow.
        motion::setReducedMotion(true);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            agentRepositoryProvider.overrideWithValue(std::shared_ptr<AgentRepository>(agents)),
            textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)),
            appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
            desktopModalScopeLookupProvider.overrideWithValue(std::shared_ptr<DesktopModalScopeLookup>(sheet)),
            pageNavigatorProvider.overrideWithValue(std::shared_ptr<PageNavigator>(navigator)),
            connectorCatalogProvider.overrideWith([this](Ref& ref) {
                // Runs again after each invalidate, giving a notifier with no earlier state over
                // the same `catalog`. The language is fixed to English, whatever look is active.
                return std::make_unique<ConnectorCatalogNotifier>(ref, catalog, QStringLiteral("en"));
            }),
        });
    }
    void TearDown() override {
        // The window goes first because its pages were built with a reference to the container.
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
    }

    // Puts `page` in a new window, which owns it from then on. The previous window is destroyed
    // here together with its page, so pointers kept from an earlier call are no longer valid.
    template <typename Page>
    Page* show(Page* page, QSize size = {440, 600}) {
        window = makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window->resize(size);
        window->show();
        frames(2);
        return page;
    }
    // Handles pending events and lets two frames pass without moving the fake clock. Work that
    // waits on a timer also needs `scheduler->advance`.
    void settle() {
        drainEvents();
        frames(2);
    }
    void snapshot(const QString& name) {
        frames(2);
        saveSnapshot(*window, QStringLiteral("agent_pages_") + name);
    }

    // The fakes exist before SetUp runs and are shared with the container, so a test can script
    // them before or after it builds a page.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<PagesAgents> agents = std::make_shared<PagesAgents>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<AlwaysInSheet> sheet = std::make_shared<AlwaysInSheet>();
    std::shared_ptr<RecordingNavigator> navigator = std::make_shared<RecordingNavigator>();
    std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
};

// ---- Register Agent ----------------------------------------------------------------------------

TEST_F(AgentPairingPagesTest, the_register_page_shows_the_catalogue_loading_then_listed_or_bundled) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        SCOPED_TRACE(look.suffix);
        // Drops the notifier left by the previous look, which had already ended in the fallback
        // state; without this the loading view would not come up again.
        container->invalidate(connectorCatalogProvider);
        catalog->gate = std::make_shared<Gate>();
        catalog->fail = false;
        // Two entries share the id "relay" to check that the first one wins and the later one gets
        // no card.
        catalog->raw = Json::array({connectorEntry("relay", "Relay Agent", false),
                                    connectorEntry("relay", "Duplicate", true),
                                    connectorEntry("openclaw-official", "OpenClaw", true)});
        ConnectorCatalogNotifier& notifier = container->read(connectorCatalogProvider);
        // The load is begun before the page is built and is held at the gate, so the page opens on
        // the skeleton.
        auto loading = notifier.load();
        auto* page = show(new CreateAgentPage(*container));
        settle();
        ASSERT_TRUE(page->catalogSkeleton());
        snapshot(QStringLiteral("register_loading_") + look.suffix);

        // The gate opens before the load is run to its end, since the load could not finish while
        // the gate is shut.
        catalog->gate->release();
        runTask(std::move(loading));
        settle();
        EXPECT_FALSE(page->catalogSkeleton());
        EXPECT_FALSE(page->catalogRetry());
        QStringList cards;
        // Object names carry the connector id, so this one comparison checks the order as well as
        // the dropped duplicate.
        for (QWidget* card : page->connectorCards()) cards << card->objectName();
        EXPECT_EQ(cards, (QStringList{"connector-card-relay", "connector-card-openclaw-official"}));
        snapshot(QStringLiteral("register_remote_") + look.suffix);

        // Nothing was ever shown and the service fails: the bundled entries with Retry.
        container->invalidate(connectorCatalogProvider);
        // Without a gate the failure arrives at once. The page from the first half stays open and
        // has to follow the new notifier.
        catalog->gate.reset();
        catalog->fail = true;
        runTask(container->read(connectorCatalogProvider).load());
        settle();
        ASSERT_TRUE(page->catalogRetry());
        // These two come from the bundled list: the fetch threw, so nothing of `raw` was
        // delivered.
        EXPECT_EQ(page->connectorCards().size(), 2);
        snapshot(QStringLiteral("register_fallback_") + look.suffix);
        // The service still fails during the retry, so what is checked is that one click causes
        // exactly one more fetch.
        const int before = catalog->fetches;
        QTest::mouseClick(page->catalogRetry(), Qt::LeftButton);
        settle();
        EXPECT_EQ(catalog->fetches, before + 1);
        window.reset();
    }
}

TEST_F(AgentPairingPagesTest, a_connector_card_pushes_its_pairing_page_inside_the_sheet) {
    catalog->raw = Json::array({connectorEntry("relay", "Relay Agent", false)});
    // Loaded before the page is built, so the card to click is there after the first settle.
    runTask(container->read(connectorCatalogProvider).load());
    auto* page = show(new CreateAgentPage(*container));
    settle();
    ASSERT_EQ(page->connectorCards().size(), 1);
    QTest::mouseClick(page->connectorCards()[0], Qt::LeftButton);
    settle();
    ASSERT_EQ(navigator->pushed.size(), 1);
    auto* connect = qobject_cast<ConnectAgentPage*>(navigator->pushed[0].data());
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->mode(), ConnectAgentMode::connector);
    // The name in the title comes from the entry's English `agent_name`.
    EXPECT_EQ(sheet->titles.value(0), "Connect Relay Agent");
    // The recording navigator gave the page no parent, so nothing else would free it.
    delete connect;
}

// ---- Connect page ------------------------------------------------------------------------------

struct ModeCase {
    // One way to open the connect page: the first two flags choose the mode, and the last two
    // fields are the source it reports on a copy and its button's English label.
    const char* name;
    bool connector;
    bool protocolDiy;
    const char* source;
    const char* copyLabel;
};

TEST_F(AgentPairingPagesTest, each_mode_copies_its_payload_reports_its_source_and_then_waits) {
    const AgentConnector connector = *AgentConnector::tryParse(connectorEntry("relay", "Relay Agent", false), "en");
    const ModeCase cases[] = {
        {"connector", true, false, "command", "Copy connect command"},
        {"protocol_diy", false, true, "command", "Copy connect command"},
        {"code_only", false, false, "code", "Copy connect code"},
    };
    for (const ModeCase& mode : cases) {
        SCOPED_TRACE(mode.name);
        for (const KitLook& look : kKitLooks) {
            ScopedKitLook scoped(look);
            // The fakes outlive each page in these loops, so their records are cleared to keep an
            // earlier copy from satisfying a later check.
            agents->calls.clear();
            clipboard->written.clear();
            auto* page = show(new ConnectAgentPage(*container, mode.connector ? std::optional(connector) : std::nullopt,
                                                   mode.protocolDiy),
                              {440, 640});
            settle();
            ASSERT_TRUE(page->copyButton());
            ASSERT_TRUE(page->waitingRow());
            // `isVisibleTo` asks about the row's own hidden state relative to the page: the row
            // exists from the start and is merely hidden.
            EXPECT_FALSE(page->waitingRow()->isVisibleTo(page)) << "the waiting row shows only after a copy";
            snapshot(QStringLiteral("connect_%1_%2").arg(mode.name, look.suffix));
            // The other looks need only their screenshot; the texts compared below are those of
            // the English one, so the copy checks run in light English alone.
            if (look.dark || look.language != QLocale::English) {
                window.reset();
                continue;
            }
            EXPECT_EQ(page->copyButton()->text(), mode.copyLabel);
            // The connector puts the code into its own install command, the protocol mode into the
            // shared command text, and the last mode copies the bare code.
            const QString expected = mode.connector       ? QStringLiteral("Install the connector and activate it with Q7K2M9.")
                                     : mode.protocolDiy   ? protocolDiyCommandWithCode(QStringLiteral("Q7K2M9"))
                                                          : QStringLiteral("Q7K2M9");
            EXPECT_EQ(page->copyPayload(), expected);
            QTest::mouseClick(page->copyButton(), Qt::LeftButton);
            settle();
            EXPECT_EQ(clipboard->written, QStringList{expected});
            EXPECT_TRUE(agents->calls.contains(QStringLiteral("copied Q7K2M9 ") + mode.source)) << agents->calls.join(',').toStdString();
            EXPECT_TRUE(page->waitingRow()->isVisibleTo(page));
            // The slab or chip copies the same way.
            clipboard->written.clear();
            // The list must hold exactly one entry afterwards, so this also checks that a mode
            // offers either the slab or the chip: with both present, two texts would be written.
            if (page->commandBlock()) page->commandBlock()->copy();
            if (page->codeChip()) page->codeChip()->copy();
            settle();
            EXPECT_EQ(clipboard->written, QStringList{expected});
            window.reset();
        }
    }
}

TEST_F(AgentPairingPagesTest, the_countdown_label_keeps_the_width_of_its_widest_value) {
    auto* page = show(new ConnectAgentPage(*container, std::nullopt, false));
    settle();
    WidestValueLabel* label = page->countdownLabel();
    ASSERT_TRUE(label);
    const int reserved = label->minimumWidth();
    const QFontMetricsF metrics(label->font());
    // Digits can differ in width, so the longest number need not be the widest text. The samples
    // mix the starting value, repeated narrow and wide digits, and the shortest value.
    for (const char* seconds : {"1800", "1111", "888", "0", "1799"}) {
        EXPECT_GE(reserved, int(metrics.horizontalAdvance(QStringLiteral("Expires in %1s").arg(QLatin1String(seconds)))))
            << seconds;
    }
    const int width = label->width();
    // The countdown starts at 1800, so seven seconds leave 1793. No settle follows: the text has
    // to be right as soon as the clock has moved, and the label must not have changed width.
    scheduler->advance(7s);
    EXPECT_EQ(label->text(), "Expires in 1793s");
    EXPECT_EQ(label->width(), width);
}

TEST_F(AgentPairingPagesTest, the_refresh_link_asks_first_and_then_spends_the_old_codes) {
    // The first code goes to the page as it opens, the second to the confirmed refresh.
    agents->codes = {QStringLiteral("OLD111"), QStringLiteral("NEW222")};
    auto* page = show(new ConnectAgentPage(*container, std::nullopt, false));
    settle();
    ASSERT_TRUE(page->refreshLink());
    page->refreshWithConfirmation();
    settle();
    // The refresh is still waiting for its answer here, so its dialog is the top route over the
    // page.
    OverlayRoute* route = OverlayStack::of(page)->top();
    ASSERT_TRUE(route);
    auto* dialog = qobject_cast<DialogFrame*>(route->content());
    ASSERT_TRUE(dialog);
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Refreshing will invalidate the connect code already in use. Get a new connect code?"))
        << texts.join('|').toStdString();
    // Button 1 is the confirming one.
    QTest::mouseClick(dialog->actions()->buttons()[1], Qt::LeftButton);
    settle();
    // The filter matches part of an entry, so it catches plain and forced requests alike: the
    // plain one from opening the page, then the forced one from the confirmation.
    EXPECT_EQ(agents->calls.filter(QStringLiteral("code")), (QStringList{"code", "code forced"}));
    ASSERT_TRUE(page->codeChip());
    EXPECT_EQ(page->codeChip()->code(), "NEW222");
}

TEST_F(AgentPairingPagesTest, the_connected_view_names_the_agent) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // The previous look left this true, and the page has to open unpaired before it can be
        // seen to connect.
        agents->paired = false;
        auto* page = show(new ConnectAgentPage(*container, std::nullopt, false));
        settle();
        agents->paired = true;
        // Three seconds of fake time are enough for the page to poll again and see the new status.
        scheduler->advance(3s);
        settle();
        ASSERT_TRUE(page->openChatButton());
        EXPECT_FALSE(page->bottomBar());
        snapshot(QStringLiteral("connect_connected_") + look.suffix);
        window.reset();
    }
}

// ---- Agent image -------------------------------------------------------------------------------

AgentImageShare sampleShare() {
    // The description uses a heading, a list and bold text so that the screenshots show Markdown.
    // The code and image name come back in the logged creation as "create Study Buddy share-42".
    return {.code = QStringLiteral("share-42"),
            .avatar = {},
            .imageName = QStringLiteral("Study Buddy"),
            .description = QStringLiteral("## What it does\n\n- Plans your week\n- Quizzes you on **any** subject"),
            .summary = QStringLiteral("A patient tutor for every subject")};
}

TEST_F(AgentPairingPagesTest, create_twice_quickly_starts_one_instance_and_opens_the_creating_page) {
    // Keeps the first creation unanswered while the second attempt is made. The previews in the
    // loop below never create anything, so they don't meet the gate.
    agents->createGate = std::make_shared<Gate>();
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        show(AgentImagePreviewPage::fromPayload(*container, sampleShare()));
        settle();
        snapshot(QStringLiteral("image_preview_") + look.suffix);
        window.reset();
    }
    auto* page = show(AgentImagePreviewPage::fromPayload(*container, sampleShare()));
    settle();
    // The click and the direct call follow each other with no settle between, so the page itself
    // has to refuse the second one and can't rely on the button having been redrawn as disabled.
    QTest::mouseClick(page->createButton(), Qt::LeftButton);
    page->create();
    settle();
    scheduler->advance(3s);  // the time zone lookup waits on the scheduler at most this long
    settle();
    EXPECT_TRUE(page->creating());
    agents->createGate->release();
    settle();
    // A second creation would show up as a second entry, since calls are logged before they wait
    // at the gate.
    EXPECT_EQ(agents->calls.filter(QStringLiteral("create")), QStringList{"create Study Buddy share-42"});
    ASSERT_EQ(navigator->pushed.size(), 1);
    EXPECT_TRUE(qobject_cast<AgentImageCreatingPage*>(navigator->pushed[0].data()));
    EXPECT_EQ(sheet->titles.value(0), "Create Agent");
    // Back on the preview, "Create" works again.
    navigator->popNearest(nullptr, QVariant());
    // The pop released the push the page was waiting on; settling lets the page resume and clear
    // its creating state.
    settle();
    EXPECT_FALSE(page->creating());
    delete navigator->pushed[0].data();
}

TEST_F(AgentPairingPagesTest, failed_creations_leave_the_preview_usable_with_a_snack) {
    struct Case {
        const char* name;
        Json answer;
        // Null means the service answers with `answer`; otherwise the exception is thrown and
        // `answer` is not used.
        std::exception_ptr error;
        const char* snack;
    };
    const Case cases[] = {
        {"no name", Json{{"name", ""}}, nullptr, "Couldn't create: the response has no name"},
        {"image gone", Json(), std::make_exception_ptr(ApiException(10031, "gone")), "Couldn't create: This Agent image no longer exists"},
        {"service down", Json(), std::make_exception_ptr(ApiException(10030, "down")),
         "Couldn't create: The Agent service is temporarily unavailable. Please try again later."},
    };
    // One page serves all the cases, so each failure must leave it able to create again or the
    // next case would get no snack.
    auto* page = show(AgentImagePreviewPage::fromPayload(*container, sampleShare()));
    for (const Case& failure : cases) {
        SCOPED_TRACE(failure.name);
        snacks->snacks.clear();
        agents->createAnswer = failure.answer;
        agents->createError = failure.error;
        page->create();
        settle();
        // Gives the time zone lookup its full wait, so the creation has been sent and has failed
        // before the snacks are counted.
        scheduler->advance(3s);
        settle();
        ASSERT_EQ(snacks->snacks.size(), 1);
        EXPECT_EQ(snacks->snacks[0].message, failure.snack);
        EXPECT_FALSE(page->creating());
        EXPECT_TRUE(navigator->pushed.isEmpty());
    }
}

TEST_F(AgentPairingPagesTest, the_creating_page_counts_down_fifteen_minutes_then_shows_why_it_failed) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto* page = show(new AgentImageCreatingPage(*container, QStringLiteral("inst-7"), QStringLiteral("Study Buddy")));
        settle();
        ASSERT_TRUE(page->countdownLabel());
        // 15 minutes is 15 × 60 = 900 seconds, and no fake time has passed yet.
        EXPECT_TRUE(page->countdownLabel()->text().startsWith("900")) << page->countdownLabel()->text().toStdString();
        snapshot(QStringLiteral("image_creating_waiting_") + look.suffix);
        // The full 15 minutes once; the other looks reach the failed view by a failed instance.
        const bool timeOut = !look.dark && look.language == QLocale::English;
        // With "starting" the instance never gets anywhere, so only the clock can end the wait;
        // with "failed" a status poll ends it within three seconds.
        agents->instanceState = timeOut ? "starting" : "failed";
        scheduler->advance(timeOut ? std::chrono::milliseconds(15min) : std::chrono::milliseconds(3s));
        settle();
        ASSERT_TRUE(page->failureBody());
        // The two routes share one failed view but give different reasons, so the text shows which
        // of them was taken.
        EXPECT_EQ(page->failureBody()->text(), timeOut ? activeAppLocalizations().agentImageCreateTimeout()
                                                       : activeAppLocalizations().agentInstallingFailedBody());
        snapshot(QStringLiteral("image_creating_failed_") + look.suffix);
        // Pops add up over the looks, so the click is measured against the count just before it.
        // The page was shown directly and not pushed, so its pop only raises the counter.
        const int pops = navigator->pops;
        QTest::mouseClick(page->retryButton(), Qt::LeftButton);
        EXPECT_EQ(navigator->pops, pops + 1);
        window.reset();
    }
}

}  // namespace
}  // namespace ostrel::test
