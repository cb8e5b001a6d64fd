/*
 * Builds the form that creates a local agent and the sub-page on which a profile of the chosen
 * capability is picked. The form's choices are kept in members, and a pick changes those first,
 * then rebuilds the field widgets from them and sets up the create button again. Waiting work runs
 * in coroutines that hold their page through a QPointer and test it after the wait, because the
 * page may be closed meanwhile. The profile page stores its choice through a callback and then
 * closes, which lets the form's suspended coroutine go on. Creating copies the members into a
 * request, and success closes the form with the new agent's id.
 */
#include "app/features/local_agents/presentation/create_local_agent_page.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

void createShowSnack(ProviderContainer& container, QWidget* context, const QString& text, AppSnackType type) {
    // Some callers come here after a wait, when the container may be disposed; the message is then
    // dropped, as it is when there is no snack service.
    if (container.isDisposed()) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context, text, type);
}

/// The bordered box of a form field (1-pixel border, radius 12, padding 12); with a tap action it
/// takes a hover ink over the same shape.
class CreateFieldBox final : public QWidget {
public:
    // Without an action the box is a plain frame: no hand cursor, no hover fill, and a click does
    // nothing.
    explicit CreateFieldBox(std::function<void()> onTap = {}) : m_onTap(std::move(onTap)) {
        // Makes Qt send the hover enter and leave events that event() turns into repaints.
        setAttribute(Qt::WA_Hover);
        if (m_onTap) setCursor(Qt::PointingHandCursor);
        repaintOnThemeChange(this);
    }
    void tap() {
        if (m_onTap) m_onTap();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(QPen(palette.border, 1.0));
        // underMouse() is read at paint time, so no hover flag has to be kept in step with the
        // events.
        painter.setBrush(m_onTap && underMouse() ? QBrush(palette.inkHover) : QBrush(Qt::NoBrush));
        // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the widget. A box 100 wide gets its outline from 0.5 to 99.5; without the inset
        // the outer half of the line would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    // The event still goes on to QWidget, which does the normal dispatch, including the call of
    // paintEvent() and mouseReleaseEvent().
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QWidget::event(event);
    }
    // The pressed widget receives the release even when the pointer has left it, so the position
    // is tested: dragging out of the box before letting go cancels the tap.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
    }

private:
    std::function<void()> m_onTap;
};

/// The label in the small body style, 8, then the box holding `content`.
QWidget* createMakeField(const QString& label, QWidget* content, CreateFieldBox* box, const QString& objectName) {
    // `field` is returned without a parent, so the caller has to place it in a layout. The label
    // and `box` become its children and `content` a child of `box`, which means that deleting the
    // field deletes them too.
    auto* field = new QWidget;
    field->setObjectName(objectName);
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(makeThemedLabel(label, AppTextStyles::bodySmall(), &AppPalette::textSecondary));
    auto* inside = new QHBoxLayout(box);
    inside->setContentsMargins(12, 12, 12, 12);
    inside->addWidget(content);
    column->addWidget(box);
    return field;
}

/// The clock's local time with its offset written out.
QString createNowIso(const Clock& clock) {
    // Qt writes no offset for a plain local time, so the same instant is first converted to a time
    // with a fixed offset. Half past two in the afternoon, two hours ahead of UTC, ends in
    // 14:30:00+02:00; with an offset of zero the text ends in Z.
    const QDateTime local = clock.now().toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

}  // namespace

// Derived from the capability's need for profile skills, so there is no second flag to keep in
// step with it.
bool hostBindsProfile(const LocalAgentHost& host) {
    return host.needsProfileSkills();
}

// ---- CreateLocalAgentPage --------------------------------------------------------------------------

CreateLocalAgentPage::CreateLocalAgentPage(ProviderContainer& container, LocalAgentHostList hosts,
                                           std::shared_ptr<LocalAgentHost> host, QWidget* parent)
    : ConsumerWidget(container, parent), m_hosts(std::move(hosts)), m_host(host ? std::move(host)
                                                                                : (m_hosts.isEmpty() ? nullptr : m_hosts.first())) {
    // m_host is null from here on when no host was passed and the list is empty, so code that uses
    // it has to allow for that.
    setObjectName(QStringLiteral("create-local-agent-page"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 24, 20, 20);
    outer->setSpacing(20);

    m_fieldsHolder = new QWidget;
    m_fields = new QVBoxLayout(m_fieldsHolder);
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setSpacing(20);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the form follow the width of the view, and its height when the content is short.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(m_fieldsHolder);
    // setWidget() turns the fill on; the form shows the page behind it.
    m_fieldsHolder->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // Made once here and not in rebuildFields(), so typed text is kept when the other fields are
    // replaced.
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("create-local-agent-name"));
    m_name->setFrame(false);
    m_name->setPlaceholderText(l10n.localAgentsNameHint());
    m_name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    // Turns off the native focus ring on macOS, which would be drawn inside the field's own
    // border.
    m_name->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_name->setStyleSheet(QStringLiteral("background: transparent;"));

    // Callbacks hold the page weakly: the QPointer becomes null when the page is destroyed, and a
    // late call then does nothing.
    QPointer<CreateLocalAgentPage> self(this);
    m_create = AppButton::primary(l10n.chatGroupCreateAction(), [self] { if (self) self->create(); }, {.fullWidth = true});
    m_create->setObjectName(QStringLiteral("create-local-agent-submit"));
    // Placed outside the scroll area, so the button stays in view however long the form gets.
    outer->addWidget(m_create);

    // Needs m_fields and m_name, and refreshButton() needs m_create, so both calls come after
    // these are made.
    rebuildFields();
    refreshButton();
    // Without a host the id is empty and the coroutine ends at once.
    fireAndForget(seedDeclaredDefaults(self, &container, m_host ? m_host->id() : QString()), QStringLiteral("declared defaults"));
}

// A capability that binds a profile needs a chosen profile, any other a folder. Both
// refreshButton() and create() rely on this test, so the button and the action agree on when
// creating is possible.
bool CreateLocalAgentPage::targetChosen() const {
    return bindsProfile() ? m_profile.has_value() : m_workdir.has_value();
}

// Brings only the model field up to date; the rest of the form is built by rebuildFields(). For a
// capability that is not a model service it returns before the watch.
void CreateLocalAgentPage::render() {
    if (!m_host || !m_host->isApiModelHost()) return;
    const std::optional<ApiServiceConfig> config = watch(apiServiceConfigProvider).state().configFor(m_host->id());
    if (!m_modelField) return;
    m_modelField->setModels(config ? config->knownModels : QStringList());
    // The user's own pick wins over the configured default, and with neither the field is empty.
    // If the default changes from A to B after the user picked C, the field still shows C.
    m_modelField->setValue(m_model.value_or(config ? config->defaultModel : QString()));
}

// Makes the fields anew from the members, so callers change the members first. It can also run
// while an agent is being created, when declared defaults arrive late.
void CreateLocalAgentPage::rebuildFields() {
    const AppLocalizations& l10n = activeAppLocalizations();
    // The name field survives the rebuild; everything else is made again for the capability.
    m_name->setParent(nullptr);
    // The name field must be out of its old box before this loop: it would otherwise be deleted
    // along with the box.
    while (QLayoutItem* item = m_fields->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() acts only once control is back in the event loop. Hiding keeps the old
            // field from showing beside the new one until then, and the delay protects a widget
            // whose own handler is still running.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    // Both point into the fields just discarded. They are set again below only if the new form has
    // these parts, so null means the part is absent.
    m_hostTap = nullptr;
    m_modelField = nullptr;
    QPointer<CreateLocalAgentPage> self(this);

    // Capability.
    {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new ServiceBrandMark(m_host, 20));
        auto* name = new ElidingThemedLabel(m_host ? m_host->displayName() : QString(), AppTextStyles::bodyMedium(),
                                            &AppPalette::textPrimary);
        name->setObjectName(QStringLiteral("create-local-agent-host-name"));
        row->addWidget(name, 1);
        // With fewer than two capabilities there is nothing to choose, so the box gets neither
        // arrow nor action.
        const bool several = m_hosts.size() >= 2;
        if (several) row->addWidget(new ThemedIcon(icons::kKeyboardArrowDown, 16, &AppPalette::textTertiary));
        auto* box = new CreateFieldBox(several ? std::function<void()>([self] { if (self) self->openHostMenu(); })
                                         : std::function<void()>());
        if (several) {
            box->setObjectName(QStringLiteral("create-local-agent-host-menu"));
            // Kept as the anchor of the menu; openHostMenu() does nothing while it is null.
            m_hostTap = box;
        }
        m_fields->addWidget(createMakeField(l10n.localAgentsFieldHost(), content, box, QStringLiteral("field-host")));
    }

    // Where the agent lives.
    if (bindsProfile()) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // m_profile holds the id of the profile, so the id is shown here; the label serves only as
        // a suggestion for the name.
        auto* text = m_profile ? new ElidingThemedLabel(*m_profile, AppTextStyles::bodyMedium(), &AppPalette::textPrimary)
                               : new ElidingThemedLabel(l10n.localAgentsProfileIntroTitle(), AppTextStyles::bodyMedium(),
                                                        &AppPalette::textTertiary);
        text->setObjectName(QStringLiteral("create-local-agent-profile-text"));
        row->addWidget(text, 1);
        row->addWidget(new ThemedIcon(icons::kChevronRight, 16, &AppPalette::textTertiary));
        auto* box = new CreateFieldBox([self] { if (self) self->pickProfile(); });
        box->setObjectName(QStringLiteral("create-local-agent-profile"));
        m_fields->addWidget(createMakeField(l10n.localAgentsFieldProfile(), content, box, QStringLiteral("field-profile")));
    } else {
        auto* field = new QWidget;
        field->setObjectName(QStringLiteral("field-directory"));
        auto* column = new QVBoxLayout(field);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        ElidingThemedLabel* text = nullptr;
        if (m_workdir) {
            text = new ElidingThemedLabel(*m_workdir, AppTextStyles::bodySmall(), &AppPalette::textPrimary);
            text->setFont(monospaceFont(text->font()));
        } else {
            text = new ElidingThemedLabel(l10n.localAgentsDirectoryIntroSlogan(), AppTextStyles::bodyMedium(),
                                          &AppPalette::textSecondary);
        }
        text->setObjectName(QStringLiteral("create-local-agent-directory-text"));
        row->addWidget(text, 1);
        auto* choose = new QuietLink(icons::kFolderOpen, l10n.localAgentsDirectoryChoose(), [self] { if (self) self->pickDirectory(); });
        choose->setObjectName(QStringLiteral("create-local-agent-choose-directory"));
        row->addWidget(choose);
        // This box has no action of its own: the folder picker opens from the link inside it.
        column->addWidget(createMakeField(l10n.localAgentsFieldDirectory(), content, new CreateFieldBox, QStringLiteral("directory-box")));
        column->addSpacing(8);
        // One paragraph: a Latin sentence end takes a space before the next, a full-width one none.
        const QString work = l10n.localAgentsDirectoryIntroWorkBody();
        // A work text ending in a full stop (0x2E, below 0x80) gets a space after it; one ending
        // in the ideographic full stop (0x3002) gets none. The empty test comes first because
        // back() needs at least one character.
        const QString joiner = !work.isEmpty() && work.back().unicode() < 0x80 ? QStringLiteral(" ") : QString();
        auto* intro = makeThemedLabel(work + joiner + l10n.localAgentsDirectoryIntroContextBody(),
                                      AppTextStyles::bodySmall(), &AppPalette::textTertiary, Qt::AlignLeft | Qt::AlignTop, true);
        intro->setContentsMargins(4, 0, 4, 0);
        column->addWidget(intro);
        m_fields->addWidget(field);
    }

    // Name.
    m_fields->addWidget(createMakeField(l10n.localAgentsFieldName(), m_name, new CreateFieldBox, QStringLiteral("field-name")));
    // Taken out of the old field above, it lost its shown state with its parent.
    m_name->show();

    // Model, for model services only.
    if (m_host && m_host->isApiModelHost()) {
        // A single read is enough here, since render() carries later changes into the field.
        const std::optional<ApiServiceConfig> config =
            container().read(apiServiceConfigProvider).state().configFor(m_host->id());
        m_modelField = new ModelPickerField({.models = config ? config->knownModels : QStringList(),
                                             .value = m_model.value_or(config ? config->defaultModel : QString()),
                                             .onChanged = [self](const QString& model) {
                                                 if (!self) return;
                                                 // Only a pick by the user sets m_model. While it is
                                                 // empty the field shows the configured default and
                                                 // the request carries no model.
                                                 self->m_model = model;
                                                 if (self->m_modelField) self->m_modelField->setValue(model);
                                             },
                                             .padding = QMargins(12, 12, 12, 12),
                                             .width = 116});
        m_fields->addWidget(createMakeField(l10n.localAgentsApiModel(), m_modelField, new CreateFieldBox, QStringLiteral("field-model")));
        // A field made while creation runs must be as inert as the one create() switched off;
        // runCreate() gives the handler back if creation fails.
        if (m_creating) m_modelField->setOnChanged({});
    }
    // Takes up the spare height, so a short form stays at the top instead of spreading out.
    m_fields->addStretch(1);
}

// Works out text, spinner and action from m_creating and targetChosen(). Nothing calls it by
// itself, so it has to follow each change of those.
void CreateLocalAgentPage::refreshButton() {
    const AppLocalizations& l10n = activeAppLocalizations();
    m_create->setText(m_creating ? l10n.localAgentsCreating() : l10n.chatGroupCreateAction());
    m_create->setLoading(m_creating);
    QPointer<CreateLocalAgentPage> self(this);
    // While creating, or without a target, the button is given an empty callback, so a press
    // cannot start a creation.
    m_create->setOnPressed(!m_creating && targetChosen() ? AppButton::Callback([self] { if (self) self->create(); })
                                                         : AppButton::Callback());
}

void CreateLocalAgentPage::openHostMenu() {
    if (!m_hostTap || m_hosts.size() < 2) return;
    QList<ContextMenuItem> items;
    QPointer<CreateLocalAgentPage> self(this);
    for (const std::shared_ptr<LocalAgentHost>& host : m_hosts) {
        // The host is captured by value, so the shared pointer keeps it alive for as long as the
        // menu entry exists.
        items.append({.label = host->displayName(), .onTap = [self, host] { if (self) self->pickHost(host); }});
    }
    // The local point (0, height) is the bottom left corner of the box, so the menu is anchored
    // just under it, in screen coordinates.
    const QPointF corner = m_hostTap->mapToGlobal(QPointF(0, m_hostTap->height()));
    fireAndForget(showDesktopContextMenu(m_hostTap, corner, std::move(items)), QStringLiteral("capability menu"));
}

void CreateLocalAgentPage::pickHost(const std::shared_ptr<LocalAgentHost>& host) {
    // Picking the current capability again changes nothing, so what was already entered is kept.
    if (!host || (m_host && m_host->id() == host->id())) return;
    m_host = host;
    // Folder, profile and model belong to the capability just left. The name is cleared with them
    // because suggestions are written only into an empty name field.
    m_workdir.reset();
    m_profile.reset();
    m_model.reset();
    m_bookmark.clear();
    m_name->clear();
    rebuildFields();
    refreshButton();
    // render() returns before its watch when the capability is no model service, so it has to run
    // again for the newly chosen one.
    renderNow();
    fireAndForget(seedDeclaredDefaults(QPointer<CreateLocalAgentPage>(this), &container(), host->id()),
                  QStringLiteral("declared defaults"));
}

QCoro::Task<void> CreateLocalAgentPage::seedDeclaredDefaults(QPointer<CreateLocalAgentPage> self, ProviderContainer* container,
                                                             QString hostId) {
    // Only hosts of the machine-channel adapter are looked up among the declarations; for others
    // there is nothing to seed.
    if (hostId.isEmpty() || adapterIdOf(hostId) != QStringLiteral("machine-channel")) co_return;
    if (container->isDisposed()) co_return;
    auto loading = container->future(machineServiceDeclarationsProvider);
    const QMap<QString, MachineServiceDeclaration> declarations = co_await std::move(loading);
    // The user may have switched capability during the wait. Comparing the id stops the old
    // capability's folder and name from landing in the new form.
    if (!self || !self->m_host || self->m_host->id() != hostId) co_return;
    for (const MachineServiceDeclaration& declaration : declarations) {
        if (declaration.serviceId != hostId) continue;
        bool changed = false;
        // A declaration with a run command serves turns from a folder the owner picks; the
        // declaring session's folder would be the wrong one.
        if (!self->m_workdir && declaration.runCommand.isEmpty() && !declaration.workdir.isEmpty()) {
            // Reached only while no folder is set, so a folder picked during the wait is not
            // replaced.
            self->m_workdir = declaration.workdir;
            changed = true;
        }
        // A name of nothing but spaces counts as empty and is replaced.
        if (self->m_name->text().trimmed().isEmpty()) self->m_name->setText(declaration.name);
        // Only a new folder needs a rebuild; the name goes straight into the line edit, which is
        // still in place.
        if (changed) self->rebuildFields();
        // The seeded folder may be the target that was lacking, which makes the button usable.
        self->refreshButton();
        // The first declaration with this service id is used and the rest are not looked at.
        co_return;
    }
}

// Offers a suggestion without overwriting what the user typed; spaces alone do not count as typed
// text.
void CreateLocalAgentPage::fillEmptyName(const QString& name) {
    if (m_name->text().trimmed().isEmpty()) m_name->setText(name);
}

void CreateLocalAgentPage::pickDirectory() {
    // m_picking prevents a second folder dialog over the first, and m_creating keeps the target
    // fixed while a request is under way.
    if (m_picking || m_creating) return;
    fireAndForget(runPickDirectory(QPointer<CreateLocalAgentPage>(this), &container()), QStringLiteral("pick directory"));
}

QCoro::Task<void> CreateLocalAgentPage::runPickDirectory(QPointer<CreateLocalAgentPage> self, ProviderContainer* container) {
    // QCoro tasks start at once, so up to the first co_await this still runs inside
    // pickDirectory() and the page exists. After the wait that no longer holds, and `self` is
    // tested.
    self->m_picking = true;
    const DownloadsDirService dirs(*container->read(methodChannelBusProvider));
    std::optional<PickedDownloadDir> picked;
    try {
        auto picking = dirs.pickDirectory();
        picked = co_await std::move(picking);
    } catch (...) {
        // A failed pick is treated like a cancelled one: the form stays as it was and no message
        // appears.
        picked.reset();
    }
    if (!self) co_return;
    // Reset before the early returns below; otherwise a cancelled or refused pick would block
    // further ones.
    self->m_picking = false;
    if (!picked || picked->path.isEmpty()) co_return;
    // A folder already bound to an agent is refused with a warning naming that agent, and the
    // earlier choice stays in the form.
    const std::optional<LocalAgentBinding> taken = container->read(localAgentsProvider).bindingForWorkdir(picked->path);
    if (taken) {
        createShowSnack(*container, self, activeAppLocalizations().localAgentsDirectoryTaken(taken->nickname), AppSnackType::warning);
        co_return;
    }
    self->m_workdir = picked->path;
    // The bookmark belongs to this path, so the two are stored together and later go into the same
    // request.
    self->m_bookmark = picked->bookmark;
    self->fillEmptyName(LocalAgentBinding::defaultNicknameFor(picked->path));
    self->rebuildFields();
    self->refreshButton();
}

void CreateLocalAgentPage::pickProfile() {
    if (!m_host || m_creating) return;
    // The host is passed as a shared pointer of its own, so it stays alive for the sub-page even
    // if this page goes away.
    fireAndForget(runPickProfile(QPointer<CreateLocalAgentPage>(this), &container(), m_host), QStringLiteral("pick profile"));
}

QCoro::Task<void> CreateLocalAgentPage::runPickProfile(QPointer<CreateLocalAgentPage> self, ProviderContainer* container,
                                                       std::shared_ptr<LocalAgentHost> host) {
    const QString hostId = host->id();
    // Gives the nickname of the agent that holds the profile. The host id has to match as well, so
    // a profile of the same name under another capability does not count. It also runs on the
    // sub-page, hence the test for a disposed container.
    auto takenBy = [container, hostId](const QString& name) -> std::optional<QString> {
        if (container->isDisposed()) return std::nullopt;
        const std::optional<LocalAgentBindings> list = container->read(localAgentsProvider).currentList();
        if (!list) return std::nullopt;
        for (const LocalAgentBinding& binding : *list) {
            if (binding.hostId == hostId && binding.hostProfile == name) return binding.nickname;
        }
        return std::nullopt;
    };
    // Shared between this coroutine and the callback, so it stays valid whichever of the two ends
    // first. If it is still empty once the sub-page has closed, nothing was chosen.
    auto chosen = std::make_shared<std::optional<HostProfileOption>>();
    auto* chooser = new SelectHostProfilePage(*container, host, takenBy);
    chooser->setOnChosen([chosen](const HostProfileOption& option) { *chosen = option; });
    auto pushing = pushModalSubPage(*container, PageContext{self.data(), QPointer<QObject>(self.data())}, chooser,
                                    activeAppLocalizations().localAgentsFieldProfile());
    // Resumes when the sub-page closes. Its result carries only the profile id, so the full option
    // with path and label is taken from `chosen`.
    co_await std::move(pushing);
    if (!self || !*chosen) co_return;
    const HostProfileOption option = **chosen;
    self->m_profile = option.id;
    // The profile brings its own folder, so this form never asks for one separately.
    self->m_workdir = option.path;
    self->fillEmptyName(option.label);
    self->rebuildFields();
    self->refreshButton();
}

void CreateLocalAgentPage::create() {
    // Tested here too, not just at the button, so a direct call cannot start a second creation or
    // one without a target.
    if (m_creating || !targetChosen()) return;
    m_creating = true;
    // The request takes its model when runCreate() starts, so a later pick would show a model the
    // agent does not get.
    if (m_modelField) m_modelField->setOnChanged({});
    refreshButton();
    fireAndForget(runCreate(QPointer<CreateLocalAgentPage>(this), &container()), QStringLiteral("create local agent"));
}

QCoro::Task<void> CreateLocalAgentPage::runCreate(QPointer<CreateLocalAgentPage> self, ProviderContainer* container) {
    // Filled before the first wait, so later edits of the form do not reach it. For instance, a
    // name typed while creation runs is not used. The model is sent for model services only.
    LocalAgentRequest request{
        .hostId = self->m_host->id(),
        .workdir = self->m_workdir.value_or(QString()),
        .nickname = self->m_name->text().trimmed(),
        .createdAt = createNowIso(**container->read(clockProvider)),
        .bookmark = self->m_bookmark,
        .hostProfile = self->m_profile,
        .model = self->m_host->isApiModelHost() ? self->m_model : std::nullopt,
    };
    // A creator set on the page takes the place of the one from the provider.
    Creator creator = self->m_creator;
    if (!creator) {
        const std::shared_ptr<LocalAgentCreator> shared = *container->read(localAgentCreatorProvider);
        // The lambda shares ownership of the service and is itself held by the coroutine, so both
        // last through the wait even if the page is closed.
        creator = [shared](LocalAgentRequest made) { return shared->create(std::move(made)); };
    }
    std::exception_ptr failure;
    std::optional<LocalAgentBinding> binding;
    try {
        auto creating = creator(std::move(request));
        binding = co_await std::move(creating);
    } catch (...) {
        // Kept for later, because the page has to be tested before a message can be shown on it.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (binding) {
        // The callback runs while the page is still open, then the page closes with the agent id
        // as its result. m_creating stays true on this path, so the closing page cannot create a
        // second agent.
        if (self->m_onCreated) self->m_onCreated(*binding);
        popModalResult(*container, self, QVariant(binding->agentId));
        co_return;
    }
    // Creation failed, so the locks set by create() are undone and the user can try again with the
    // same entries.
    self->m_creating = false;
    if (self->m_modelField) {
        QPointer<CreateLocalAgentPage> page = self;
        // Restores the handler that rebuildFields() installs; a change to one has to be made to
        // the other.
        self->m_modelField->setOnChanged([page](const QString& model) {
            if (!page) return;
            page->m_model = model;
            if (page->m_modelField) page->m_modelField->setValue(model);
        });
    }
    self->refreshButton();
    // Without a binding the creator has thrown, so `failure` is set here.
    createShowSnack(*container, self, activeAppLocalizations().localAgentsCreateFailed(humanError(failure)), AppSnackType::error);
}

// ---- SelectHostProfilePage -------------------------------------------------------------------------

namespace {

/// One profile: its label (with the badge and the warning for the personal profile) and a chevron.
class CreateProfileRow final : public QWidget {
public:
    // The option itself is not kept: its texts go into the labels, and the tap handler carries
    // whatever it needs.
    CreateProfileRow(const HostProfileOption& option, std::function<void()> onTap) : m_onTap(std::move(onTap)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // The profile id makes the object name differ from row to row.
        setObjectName(QStringLiteral("profile-row-") + option.id);
        setAccessibleName(option.label);
        const AppLocalizations& l10n = activeAppLocalizations();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(new ElidingThemedLabel(option.label, AppTextStyles::bodyMedium(), &AppPalette::textPrimary));
        if (option.isDefault)
            top->addWidget(makeThemedLabel(l10n.localAgentsProfileOwnerBadge(), AppTextStyles::labelSmall(), &AppPalette::accent));
        // Takes the spare width, so the badge stays next to the label instead of drifting to the
        // right edge.
        top->addStretch(1);
        texts->addLayout(top);
        if (option.isDefault)
            texts->addWidget(makeThemedLabel(l10n.localAgentsProfileOwnerWarning(), AppTextStyles::bodySmall(),
                                             &AppPalette::warning, Qt::AlignLeft | Qt::AlignTop, true));
        row->addLayout(texts, 1);
        row->addWidget(new ThemedIcon(icons::kChevronRight, 16, &AppPalette::textTertiary));
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(QPen(palette.border, 1.0));
        // Unlike the form's boxes, a row shows the hover fill without asking whether it has an
        // action.
        painter.setBrush(underMouse() ? QBrush(palette.inkHover) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QWidget::event(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // As in the form's boxes, letting go outside the row cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

}  // namespace

// Opens with a spinner and starts loading the profiles at once; showOptions() later puts the rows
// or the empty notice in its place. `takenBy` tells which agent already holds a profile and may be
// empty, in which case no profile is refused.
SelectHostProfilePage::SelectHostProfilePage(ProviderContainer& container, std::shared_ptr<LocalAgentHost> host,
                                             std::function<std::optional<QString>(const QString&)> takenBy, QWidget* parent)
    : QWidget(parent), m_container(container), m_host(std::move(host)), m_takenBy(std::move(takenBy)) {
    setObjectName(QStringLiteral("select-host-profile-page"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 24, 20, 20);
    // An alignment of 0 stretches the children to the full width, which the rows need to fill the
    // page.
    auto* body = new FlowStepBody(Qt::Alignment());
    outer->addWidget(body);
    auto* intro = new QWidget;
    auto* introColumn = new QVBoxLayout(intro);
    introColumn->setContentsMargins(0, 0, 0, 0);
    introColumn->setSpacing(8);
    introColumn->addWidget(new ThemedIcon(icons::kPerson, 48, &AppPalette::textTertiary), 0, Qt::AlignHCenter);
    introColumn->addWidget(makeThemedLabel(l10n.localAgentsProfileIntroSlogan(), AppTextStyles::titleMedium(),
                                           &AppPalette::textPrimary, Qt::AlignHCenter),
                           0);
    introColumn->addWidget(makeThemedLabel(l10n.localAgentsProfileIntroBody(), AppTextStyles::bodySmall(),
                                           &AppPalette::textSecondary, Qt::AlignHCenter | Qt::AlignTop, true));
    body->add(intro);
    body->addSpacing(20);
    auto* content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(8);
    // A placeholder that showOptions() removes along with the rest of this layout's content.
    m_content->addWidget(new CircularProgressIndicator(20, 2), 0, Qt::AlignHCenter);
    body->add(content);
    // Comes last because the listing may finish without a wait, and showOptions() then needs
    // m_content right away.
    fireAndForget(load(QPointer<SelectHostProfilePage>(this), m_host), QStringLiteral("host profiles"));
}

QCoro::Task<void> SelectHostProfilePage::load(QPointer<SelectHostProfilePage> self, std::shared_ptr<LocalAgentHost> host) {
    QList<HostProfileOption> options;
    try {
        auto listing = host->listProfiles();
        options = co_await std::move(listing);
    } catch (...) {
        // A listing that fails ends up as an empty list, so the user sees the notice for no
        // profiles and how to create one.
        options.clear();
    }
    // The page may have been closed during the listing; the options are then dropped.
    if (self) self->showOptions(std::move(options));
}

void SelectHostProfilePage::showOptions(QList<HostProfileOption> options) {
    m_loading = false;
    m_options = std::move(options);
    // Clears the spinner, and would clear earlier rows too, so a repeated call does not pile up
    // content.
    while (QLayoutItem* item = m_content->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const AppLocalizations& l10n = activeAppLocalizations();
    if (m_options.isEmpty()) {
        // A terminal command of "tool" gives a text starting with "tool profile create". Without a
        // command the text would start with a space, which trimmed() removes.
        const QString command = QString(m_host->terminalCommand().value_or(QString()) + QStringLiteral(" profile create <name>")).trimmed();
        auto* title = makeThemedLabel(l10n.localAgentsProfileEmptyTitle(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary,
                                      Qt::AlignHCenter);
        title->setObjectName(QStringLiteral("profile-empty-title"));
        m_content->addWidget(title);
        m_content->addWidget(makeThemedLabel(l10n.localAgentsProfileEmptyBody(command), AppTextStyles::bodySmall(),
                                             &AppPalette::textSecondary, Qt::AlignHCenter | Qt::AlignTop, true));
        return;
    }
    QPointer<SelectHostProfilePage> self(this);
    for (const HostProfileOption& option : m_options) {
        // Each row captures a copy of its option, so a tap does not depend on m_options staying
        // unchanged.
        m_content->addWidget(new CreateProfileRow(option, [self, option] { if (self) self->choose(option); }));
    }
}

void SelectHostProfilePage::choose(const HostProfileOption& option) {
    if (m_takenBy) {
        // A profile that is taken only brings a warning; the page stays open so another one can be
        // picked.
        if (const std::optional<QString> taken = m_takenBy(option.id)) {
            createShowSnack(m_container, this, activeAppLocalizations().localAgentsProfileTaken(*taken), AppSnackType::warning);
            return;
        }
    }
    // The callback must run before the page closes, because closing wakes the form's coroutine,
    // which then reads the stored option. In the reverse order it could find none and take the
    // choice for a cancel.
    if (m_onChosen) m_onChosen(option);
    popModalResult(m_container, this, QVariant(option.id));
}

}  // namespace ostrel
