// The model-service flow: a vendor's hidden endpoint, a local server's empty key, the instance ids
// of later services, a failure that reports models, the typed model after a silent endpoint, and
// closing in the middle of a check.
#include "app/features/local_agents/presentation/add_api_service_flow_page.h"
#include "app/core/widgets/app_button.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "tests/features/local_agents/presentation/la_flow_harness.h"

#include <QLineEdit>
#include <QTest>

namespace ostrel::test {
namespace {

// Runs the model-service page in a sheet with a scripted verifier in place of a real check, then
// compares the verifier's log and the stored services with what the input should lead to. A test
// starts the harness, sets its answers and delay, opens the page over a host, submits, and waits
// for the sheet to finish or the check to end. The verifier reads the answers and the delay at
// call time, so a test sets both before it submits. Successful runs end with the sheet closed and
// a service stored; failed or abandoned ones must leave the store empty.
struct VerifyCall {
    QString key;
    QString baseUrl;
    QString model;
    bool vision;
};

class AddApiServiceFlowTest : public LaFlowHarness {
protected:
    std::shared_ptr<ApiModelHost> hostOf(const ApiModelHostIdentity& identity) {
        return std::make_shared<ApiModelHost>(
            identity, ApiModelHost::Options{.scheduler = scheduler, .services = *container->read(apiServiceStoreProvider)});
    }
    /// Shows the flow with a verifier answering from `answers` in order (the last one repeats);
    /// each answer waits `delayMs` of fake time.
    AddApiServiceFlowPage* open(std::shared_ptr<ApiModelHost> host) {
        auto* page = new AddApiServiceFlowPage(*container, host);
        // The parameters are taken by value because the coroutine can suspend in the sleep below;
        // a reference to a caller's temporary could be dead when it resumes.
        page->setVerifier([this](QString key, QString baseUrl, QString model, bool vision) -> QCoro::Task<ApiVerification> {
            // Logged before the wait, so a check that is still pending already counts as a call.
            calls.append({key, baseUrl, model, vision});
            if (delayMs > 0) {
                auto waiting = scheduler->sleep(std::chrono::milliseconds(delayMs));
                co_await std::move(waiting);
            }
            // The list must hold at least one answer, since first() on an empty list is undefined.
            // With two answers, the first call removes one and every later call gets the other.
            ApiVerification answer = answers.size() > 1 ? answers.takeFirst() : answers.first();
            co_return answer;
        });
        showInSheet(page, host->displayName());
        return page;
    }
    QList<std::pair<QString, ApiServiceConfig>> stored() {
        // The refresh runs to its end before the state is read, so the result reflects what the
        // flow has just written.
        runTask(container->read(apiServiceConfigProvider).refresh());
        return container->read(apiServiceConfigProvider).state().configs;
    }
    bool submit(AddApiServiceFlowPage* page) {
        // A disabled button fails the caller's assertion here, at the click, and not in some later
        // wait.
        if (!page->submitButton()->isEnabled()) return false;
        QTest::mouseClick(page->submitButton(), Qt::LeftButton);
        return true;
    }

    QList<VerifyCall> calls;
    QList<ApiVerification> answers{ApiVerification{.ok = true, .models = {"m-large", "m-small"}, .vision = true, .tools = true}};
    int delayMs = 0;
};

TEST_F(AddApiServiceFlowTest, a_vendor_hides_its_endpoint_yet_uses_it_and_stores_the_service) {
    start({});
    AddApiServiceFlowPage* page = open(hostOf(ApiModelHost::kDeepseek));
    EXPECT_FALSE(page->baseUrlEdit());
    EXPECT_FALSE(page->canSubmit()) << "a vendor needs a key";
    // The spaces around the key must not reach the verifier: the call log below expects the bare
    // "sk-123456".
    page->apiKeyEdit()->setText("  sk-123456  ");
    ASSERT_TRUE(submit(page));
    ASSERT_TRUE(settle([&] { return sheetOutcome->done; })) << "the whole modal closes";
    // Both calls get the same default answer. The first only fetches the model list under a
    // placeholder name and without vision; the second checks "m-large", the first model of that
    // list, which then becomes the default.
    ASSERT_EQ(calls.size(), 2) << "a listing check, then the real one";
    EXPECT_EQ(calls[0].model, "probe");
    EXPECT_FALSE(calls[0].vision);
    EXPECT_EQ(calls[1].model, "m-large");
    EXPECT_TRUE(calls[1].vision);
    EXPECT_EQ(calls[1].baseUrl, "https://api.deepseek.com/v1");
    EXPECT_EQ(calls[1].key, "sk-123456");
    const auto configs = stored();
    ASSERT_EQ(configs.size(), 1);
    EXPECT_EQ(configs[0].first, "deepseek");
    EXPECT_EQ(configs[0].second.defaultModel, "m-large");
    // The test enters no cap, so this is the one a new service gets by itself.
    EXPECT_EQ(configs[0].second.dailyTokenCap, 500000);
    EXPECT_EQ(configs[0].second.knownModels, (QStringList{"m-large", "m-small"}));
    EXPECT_EQ(added(), QStringList{"deepseek"});
}

TEST_F(AddApiServiceFlowTest, later_services_of_one_template_get_numbered_ids_and_a_local_key_is_empty) {
    start({});
    for (const QString expected : {QStringLiteral("ollama"), QStringLiteral("ollama#2"), QStringLiteral("ollama#3")}) {
        // Each round needs a fresh outcome: the previous one is already done, and the wait below
        // would end on it at once.
        sheetOutcome = std::make_shared<detail::TaskOutcome<QVariant>>();
        AddApiServiceFlowPage* page = open(hostOf(ApiModelHost::kOllama));
        EXPECT_FALSE(page->apiKeyEdit()) << "a local server takes no key";
        EXPECT_TRUE(page->canSubmit());
        ASSERT_TRUE(submit(page));
        ASSERT_TRUE(settle([&] { return sheetOutcome->done; })) << expected.toStdString();
        EXPECT_EQ(added().last(), expected);
    }
    const auto configs = stored();
    ASSERT_EQ(configs.size(), 3);
    for (const auto& [id, config] : configs) EXPECT_EQ(config.apiKey, "") << id.toStdString();
}

TEST_F(AddApiServiceFlowTest, a_failure_with_models_offers_the_picker_for_the_next_attempt) {
    start({});
    // The listing succeeds and leads to "m-large", the second call refuses that model and reports
    // two others, and the third answer serves every call of the next attempt.
    answers = {ApiVerification{.ok = true, .models = {"m-large", "m-small"}},
               ApiVerification{.ok = false, .error = QStringLiteral("model m-large is not enabled"), .models = {"m-small", "m-tiny"}},
               ApiVerification{.ok = true, .models = {"m-small", "m-tiny"}}};
    AddApiServiceFlowPage* page = open(hostOf(ApiModelHost::kOpenAiCompatible));
    page->apiKeyEdit()->setText("sk-1");
    ASSERT_TRUE(submit(page));
    // The wait is on the check and not on the sheet, which stays open after a failure.
    ASSERT_TRUE(settle([&] { return !page->isVerifying(); }));
    frames(2);
    EXPECT_EQ(page->failure(), std::optional<QString>("model m-large is not enabled"));
    ASSERT_TRUE(page->modelPicker());
    EXPECT_EQ(page->modelPicker()->options().models, (QStringList{"m-small", "m-tiny"}));
    EXPECT_EQ(page->submitButton()->text(), "Verify again");
    EXPECT_TRUE(stored().isEmpty()) << "nothing is stored on failure";
    // Calls the picker's callback directly, so no popup has to open.
    page->modelPicker()->options().onChanged("m-tiny");
    ASSERT_TRUE(submit(page));
    ASSERT_TRUE(settle([&] { return sheetOutcome->done; }));
    EXPECT_EQ(calls.last().model, "m-tiny");
    EXPECT_EQ(stored().first().second.defaultModel, "m-tiny");
}

TEST_F(AddApiServiceFlowTest, a_silent_endpoint_asks_for_a_typed_model_and_takes_it) {
    start({});
    // The first answer has neither an error text nor models, so the page has to supply its own
    // message. The second succeeds but lists no models either, so the stored name can only come
    // from the typed text.
    answers = {ApiVerification{.ok = false, .error = std::nullopt}, ApiVerification{.ok = true}};
    AddApiServiceFlowPage* page = open(hostOf(ApiModelHost::kOpenAiCompatible));
    page->apiKeyEdit()->setText("sk-1");
    ASSERT_TRUE(submit(page));
    ASSERT_TRUE(settle([&] { return !page->isVerifying(); }));
    frames(2);
    EXPECT_TRUE(page->failure() && page->failure()->contains("type a model name"));
    ASSERT_TRUE(page->modelEdit()) << "the text invites a typed model: there is a field for it";
    page->modelEdit()->setText("my-model");
    ASSERT_TRUE(submit(page));
    ASSERT_TRUE(settle([&] { return sheetOutcome->done; }));
    EXPECT_EQ(calls.last().model, "my-model");
    EXPECT_EQ(stored().first().second.defaultModel, "my-model");
}

TEST_F(AddApiServiceFlowTest, closing_during_the_check_stores_nothing) {
    start({});
    // Holds the first check for five seconds of fake time, long enough to close the sheet while it
    // is pending.
    delayMs = 5000;
    AddApiServiceFlowPage* page = open(hostOf(ApiModelHost::kOpenAiCompatible));
    page->apiKeyEdit()->setText("sk-1");
    ASSERT_TRUE(submit(page));
    frames(2);
    EXPECT_TRUE(page->isVerifying());
    EXPECT_FALSE(page->submitButton()->isVisible()) << "the dots stand in for the button";
    ASSERT_TRUE(topRoute());
    topRoute()->close();
    ASSERT_TRUE(settle([&] { return sheetOutcome->done; }));
    // Every call waits 5000 ms, so the first lapse lets the pending check answer and the second
    // would let a follow-up check answer too. Only after both does an empty store show that the
    // closed flow did not carry on.
    lapse(5000);
    lapse(5000);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(added().isEmpty());
}

}  // namespace
}  // namespace ostrel::test
