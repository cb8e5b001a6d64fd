/*
 * Takes the details of a model service, has the host check them and adds the service once they
 * pass. The constructor builds the lasting fields; rebuildVariable replaces the model, failure and
 * help area, and refreshButton switches between the submit button and the progress dots.
 * verifyAndAdd copies the input into verifyTask, a coroutine that reaches the page through a
 * QPointer because the page may close while it waits. Starting a check and failing one both change
 * the shared state first and then call the two redraw methods. A successful run saves the
 * configuration, probes the service, lists it and closes the page, in that order.
 */
#include "app/features/local_agents/presentation/add_api_service_flow_page.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/features/local_agents/presentation/service_mark_box.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// A bordered box (1 pixel, radius 12) with the given padding around its child.
class ApiFlowBorderedBox final : public QWidget {
public:
    ApiFlowBorderedBox(QWidget* child, QMargins padding) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(padding);
        layout->addWidget(child);
        repaintOnThemeChange(this);
    }

protected:
    // The border colour is looked up at each paint, so a theme change needs no more than a
    // repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemeContext::instance().palette().border, 1.0));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-pixel pen on whole pixels: in a box 100 wide the line
        // runs from 0.5 to 99.5 and fills the first and last columns. Without it, half of the
        // stroke would fall outside the widget and be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// The edit has no frame or background of its own because ApiFlowBorderedBox draws the border. It
// is returned without a parent and gets one when it is put into a laid-out widget.
QLineEdit* apiFlowMakeEdit(const QString& text, const QString& objectName) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    edit->setFrame(false);
    edit->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    edit->setStyleSheet(QStringLiteral("background: transparent;"));
    return edit;
}

QWidget* apiFlowLabelled(const QString& label, QWidget* box) {
    auto* field = new QWidget;
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(makeThemedLabel(label, AppTextStyles::bodySmall(), &AppPalette::textSecondary));
    column->addWidget(box);
    return field;
}

// The arguments are taken by value so that they live in the coroutine's frame while the link
// opens; the caller's lambda may be gone by then. The container is a bare pointer and has to
// outlive the task.
QCoro::Task<void> apiFlowOpenExternal(ProviderContainer* container, QPointer<QWidget> context, QString url) {
    auto opening = openLinkExternally(*container, context, url);
    co_await std::move(opening);
}

}  // namespace

AddApiServiceFlowPage::AddApiServiceFlowPage(ProviderContainer& container, std::shared_ptr<ApiModelHost> host, QWidget* parent)
    : QWidget(parent), m_container(container), m_host(std::move(host)) {
    setObjectName(QStringLiteral("add-api-service-flow"));
    {
        std::shared_ptr<ApiModelHost> verifier = m_host;
        // The function holds its own share of the host and no pointer to the page, so the copy
        // given to verifyTask keeps working after the page is destroyed.
        m_verify = [verifier](QString apiKey, QString baseUrl, QString model, bool vision) {
            return verifier->verify(std::move(apiKey), std::move(baseUrl), std::move(model), vision);
        };
    }
    const AppLocalizations& l10n = activeAppLocalizations();
    const ApiModelHostIdentity& identity = m_host->identity();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 24, 20, 20);
    outer->setSpacing(20);
    auto* body = new FlowStepBody(Qt::Alignment());
    // The stretch gives spare height to the body, which keeps the footer at the bottom.
    outer->addWidget(body, 1);

    auto* tile = new ServiceMarkBox(new ServiceBrandMark(m_host, 32));
    auto* tileRow = new QWidget;
    auto* tileLayout = new QHBoxLayout(tileRow);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(tile, 0, Qt::AlignHCenter);
    body->add(tileRow);
    body->addSpacing(20);

    QPointer<AddApiServiceFlowPage> self(this);
    auto follow = [self] { if (self) self->refreshButton(); };
    auto* fields = new QWidget;
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(16);
    m_name = apiFlowMakeEdit(identity.displayName, QStringLiteral("api-name"));
    // Connected after the initial text is set: refreshButton uses m_submit and m_dots, which are
    // created further down, so a change signal at this point would come too early.
    connect(m_name, &QLineEdit::textChanged, this, follow);
    fieldColumn->addWidget(apiFlowLabelled(l10n.localAgentsApiServiceName(), new ApiFlowBorderedBox(m_name, QMargins(12, 12, 12, 12))));
    // The kind decides which fields exist: a vendor has name and key, a local service name and
    // address, and other kinds all three. A field left out stays null, and the other methods test
    // for that.
    if (identity.kind != ApiServiceKind::vendor) {
        m_baseUrl = apiFlowMakeEdit(identity.defaultBaseUrl, QStringLiteral("api-base-url"));
        connect(m_baseUrl, &QLineEdit::textChanged, this, follow);
        fieldColumn->addWidget(apiFlowLabelled(l10n.localAgentsApiBaseUrl(), new ApiFlowBorderedBox(m_baseUrl, QMargins(12, 12, 12, 12))));
    }
    if (identity.kind != ApiServiceKind::local) {
        m_apiKey = apiFlowMakeEdit(QString(), QStringLiteral("api-key"));
        m_apiKey->setPlaceholderText(l10n.localAgentsApiKeyHint());
        m_apiKey->setEchoMode(QLineEdit::Password);
        m_apiKey->setFont(monospaceFont(m_apiKey->font()));
        // The hints ask input methods to leave the key out of word prediction and not to
        // capitalise its first letter, which would change the key.
        m_apiKey->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        connect(m_apiKey, &QLineEdit::textChanged, this, follow);
        auto* keyField = new QWidget;
        auto* keyColumn = new QVBoxLayout(keyField);
        keyColumn->setContentsMargins(0, 0, 0, 0);
        keyColumn->setSpacing(8);
        keyColumn->addWidget(apiFlowLabelled(l10n.localAgentsApiKey(), new ApiFlowBorderedBox(m_apiKey, QMargins(12, 12, 12, 12))));
        keyColumn->addWidget(makeThemedLabel(l10n.localAgentsApiKeyDisclosure(), AppTextStyles::bodySmall(),
                                             &AppPalette::textTertiary, Qt::AlignLeft | Qt::AlignTop, true));
        fieldColumn->addWidget(keyField);
    }
    // This holder stays in the column for the page's lifetime, so the replaced content returns to
    // the same place below the fields.
    auto* variable = new QWidget;
    m_variable = new QVBoxLayout(variable);
    m_variable->setContentsMargins(0, 0, 0, 0);
    fieldColumn->addWidget(variable);
    body->add(fields);

    auto* footer = new QWidget;
    m_footer = new QVBoxLayout(footer);
    m_footer->setContentsMargins(0, 0, 0, 0);
    m_submit = AppButton::primary(l10n.localAgentsApiVerifyAndAdd(), {}, {.fullWidth = true});
    m_submit->setObjectName(QStringLiteral("api-submit"));
    m_footer->addWidget(m_submit);
    m_dots = new CheckingDots(l10n.localAgentsApiVerifying(), AppTextStyles::bodyMedium());
    m_footer->addWidget(m_dots, 0, Qt::AlignHCenter);
    outer->addWidget(footer);

    // Both calls need the holder, the button and the dots, so they come last.
    rebuildVariable();
    refreshButton();
}

QString AddApiServiceFlowPage::baseUrlText() const {
    // A vendor's endpoint is fixed: hidden, yet used and counted as filled.
    return m_baseUrl ? m_baseUrl->text().trimmed() : m_host->identity().defaultBaseUrl.trimmed();
}

// Blank means empty after trimming, so a name of spaces does not pass. The model is left out of
// the test on purpose: with none given, verifyTask asks the service for its list. A running check
// blocks a second one.
bool AddApiServiceFlowPage::canSubmit() const {
    if (m_verifying) return false;
    if (m_name->text().trimmed().isEmpty() || baseUrlText().isEmpty()) return false;
    return m_host->identity().kind == ApiServiceKind::local || (m_apiKey && !m_apiKey->text().trimmed().isEmpty());
}

void AddApiServiceFlowPage::refreshButton() {
    const AppLocalizations& l10n = activeAppLocalizations();
    m_submit->setVisible(!m_verifying);
    m_dots->setVisible(m_verifying);
    m_submit->setText(m_failure ? l10n.localAgentsApiReverify() : l10n.localAgentsApiVerifyAndAdd());
    QPointer<AddApiServiceFlowPage> self(this);
    // While the form is incomplete or being checked the button gets an empty callback, so a press
    // starts nothing. The callback is set anew on each refresh because it depends on the current
    // texts.
    m_submit->setOnPressed(canSubmit() ? AppButton::Callback([self] { if (self) self->verifyAndAdd(); }) : AppButton::Callback());
}

void AddApiServiceFlowPage::rebuildVariable() {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (m_variableContent) {
        // deleteLater keeps the old content alive until control returns to the event loop, so it
        // is hidden at once to avoid showing beside its replacement.
        m_variableContent->hide();
        m_variableContent->deleteLater();
    }
    // Both pointers led into the content just discarded. They are cleared here because each
    // rebuild creates at most one of the two.
    m_picker = nullptr;
    m_modelEdit = nullptr;
    m_variableContent = new QWidget;
    auto* column = new QVBoxLayout(m_variableContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<AddApiServiceFlowPage> self(this);
    // Known models give a picker, even if a name was typed before. Without a list, the text field
    // appears once a listing has come back empty. On a fresh page neither is shown.
    if (!m_models.isEmpty()) {
        // A name already chosen or typed is kept as the value. Otherwise the first model is shown
        // while m_model stays empty, and verifyAndAdd makes the same choice.
        const QString value = m_model.trimmed().isEmpty() ? m_models.first() : m_model.trimmed();
        m_picker = new ModelPickerField({.models = m_models,
                                         .value = value,
                                         .onChanged = [self](const QString& model) {
                                             if (!self) return;
                                             self->m_model = model;
                                             if (self->m_picker) self->m_picker->setValue(model);
                                         },
                                         .padding = QMargins(12, 8, 12, 8),
                                         .width = 116});
        column->addWidget(apiFlowLabelled(l10n.localAgentsApiModel(), new ApiFlowBorderedBox(m_picker, QMargins(12, 4, 12, 4))));
    } else if (m_typeModel) {
        // The no-models failure asks for a typed name: give it a field to go in.
        m_modelEdit = apiFlowMakeEdit(m_model, QStringLiteral("api-model"));
        m_modelEdit->setFont(monospaceFont(m_modelEdit->font()));
        m_modelEdit->setPlaceholderText(l10n.localAgentsModelTypeHint());
        // Typing here does not refresh the button, since canSubmit does not look at the model.
        connect(m_modelEdit, &QLineEdit::textChanged, this, [self](const QString& text) {
            if (self) self->m_model = text;
        });
        column->addWidget(apiFlowLabelled(l10n.localAgentsApiModel(), new ApiFlowBorderedBox(m_modelEdit, QMargins(12, 12, 12, 12))));
    }
    // The optional is tested, not its text, so a failure without a message still shows the detail
    // and changes the button's label.
    if (m_failure) {
        column->addSpacing(8);
        auto* detail = new ProbeFailureDetail(*m_failure, true);
        // Here it lines up with the fields above it, which take the sheet's whole width.
        detail->setMaximumWidth(QWIDGETSIZE_MAX);
        column->addWidget(detail);
        column->addSpacing(12);
    }
    if (m_host->installUrl() && !m_verifying) {
        column->addSpacing(8);
        // The address is copied because the link's handler runs later and needs a value of its
        // own.
        const QString url = *m_host->installUrl();
        ProviderContainer* container = &m_container;
        auto* link = new QuietLink(icons::kOpenInNew,
                                   m_host->identity().kind == ApiServiceKind::local ? l10n.localAgentsInstallGuide()
                                                                                     : l10n.localAgentsApiGetKey(),
                                   [self, container, url] {
                                       if (self) fireAndForget(apiFlowOpenExternal(container, self.data(), url), QStringLiteral("api help link"));
                                   });
        link->setObjectName(QStringLiteral("api-help-link"));
        column->addWidget(link, 0, Qt::AlignHCenter);
    }
    m_variable->addWidget(m_variableContent);
}

void AddApiServiceFlowPage::verifyAndAdd() {
    if (!canSubmit()) return;
    // The state is changed before the redraws that read it: rebuildVariable then drops the old
    // failure and the help link, and refreshButton replaces the button with the dots.
    m_verifying = true;
    m_failure.reset();
    rebuildVariable();
    refreshButton();
    QString model = m_model.trimmed();
    // Matches the picker, which shows the first model while nothing has been chosen, so the model
    // checked is the one on screen.
    if (model.isEmpty() && !m_models.isEmpty()) model = m_models.first();
    // The fields are read once, here. Typing during the check therefore alters neither what is
    // verified nor what is saved.
    fireAndForget(verifyTask(QPointer<AddApiServiceFlowPage>(this), &m_container, m_host, m_verify, m_name->text().trimmed(),
                             baseUrlText(), m_apiKey ? m_apiKey->text().trimmed() : QString(), model),
                  QStringLiteral("verify model service"));
}

// After a wait the page may be gone, so self is tested before it is used again. A page closed
// during either check ends the task with nothing saved.
QCoro::Task<void> AddApiServiceFlowPage::verifyTask(QPointer<AddApiServiceFlowPage> self, ProviderContainer* container,
                                                    std::shared_ptr<ApiModelHost> host, Verifier verify, QString name,
                                                    QString baseUrl, QString apiKey, QString model) {
    const AppLocalizations& l10n = activeAppLocalizations();
    if (model.isEmpty()) {
        // Without a model, a first call under a placeholder name is made just to obtain the list.
        // Its ok flag is ignored, and an error matters only when no models came back.
        auto listing = verify(apiKey, baseUrl, QStringLiteral("probe"), false);
        const ApiVerification listed = co_await std::move(listing);
        if (!self) co_return;
        if (listed.models.isEmpty()) {
            self->m_verifying = false;
            self->m_failure = listed.error && !listed.error->isEmpty() ? *listed.error : l10n.localAgentsApiNoModelsDetail();
            // Makes rebuildVariable offer the text field. A name typed there arrives as the model
            // on the next attempt, which skips this listing step and goes straight to the check.
            self->m_typeModel = true;
            self->rebuildVariable();
            self->refreshButton();
            co_return;
        }
        // Kept on the page so that, if the check below fails, the rebuilt area shows the picker
        // with this model selected.
        self->m_models = listed.models;
        model = listed.models.first();
        self->m_model = model;
    }
    // The deciding check: it uses the real model name and passes true for vision, and its answers
    // for vision and tools go into the configuration.
    auto checking = verify(apiKey, baseUrl, model, true);
    const ApiVerification result = co_await std::move(checking);
    if (!self) co_return;
    if (!result.ok) {
        self->m_verifying = false;
        // A failed check may return no list; the earlier one is then kept, so the picker does not
        // disappear.
        if (!result.models.isEmpty()) self->m_models = result.models;
        self->m_failure = result.error.value_or(QString());
        self->rebuildVariable();
        self->refreshButton();
        co_return;
    }
    if (container->isDisposed()) co_return;
    // Ids are gathered from both places because a configuration is saved before its id is listed.
    // A run that ended in between leaves an id known only to the configurations.
    QStringList taken = container->read(addedLocalAgentServicesProvider).state();
    for (const auto& entry : container->read(apiServiceConfigProvider).state().configs) taken.append(entry.first);
    const QString id = mintServiceInstanceId(host->id(), taken);
    const std::shared_ptr<LocalAgentHost> instance = host->forInstance(id, name);
    ApiServiceConfig config;
    config.baseUrl = baseUrl;
    config.displayName = name;
    config.apiKey = apiKey;
    config.defaultModel = model;
    config.dailyTokenCap = ApiServiceConfig::kDefaultDailyTokenCap;
    // self was tested after the last wait and nothing has suspended since, so it can still be read
    // here. The list from the earlier listing stands in when the check returned none.
    config.knownModels = result.models.isEmpty() ? self->m_models : result.models;
    config.knownEfforts = {};
    // Vision is recorded just when the check gave an answer, yes or no; with none, the model gets
    // no entry. Tools differ: a missing answer is stored as supported.
    if (result.vision) config.visionByModel = {{model, *result.vision}};
    config.supportsTools = result.tools.value_or(true);
    {
        // From this wait on, closing the page no longer stops the addition; only a disposed
        // container does. The configuration is saved first so that it exists before the service is
        // probed and listed.
        auto saving = container->read(apiServiceConfigProvider).save(id, config);
        co_await std::move(saving);
    }
    if (container->isDisposed()) co_return;
    {
        auto probing = container->read(localAgentHostProbeProvider).probeSingle(instance);
        co_await std::move(probing);
    }
    if (container->isDisposed()) co_return;
    // Listed last, so the service joins the added ones after its configuration is stored and its
    // probe has finished.
    container->read(addedLocalAgentServicesProvider).add(id);
    // A page closed in the meantime leaves nothing to pop, but the service has been added all the
    // same.
    if (!self) co_return;
    const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider);
    if (navigator) navigator->popRoot(self, QVariant());
}

}  // namespace ostrel
