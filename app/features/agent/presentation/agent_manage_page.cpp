/*
 * Builds the agent manage page and reacts to its rows. A render gathers the profile, local lookups
 * and plugin update into a Shown snapshot; rebuild combines that snapshot with the page's own
 * fields and replaces the scrolling body when a text key of those inputs changes. The nickname
 * row, settings form and footer outlive the bodies, so typed text survives. Taps go through page
 * methods that start AgentManageActions coroutines or open a sub-page, and flags changed through
 * setFlag lead back into rebuild and refreshFooter. At the end, openAgentManage pushes the page
 * and turns its closing value into a bool, and an opener reaches it from a user profile.
 */
#include "app/features/agent/presentation/agent_manage_page.h"

#include "app/core/providers/agent_page_openers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/manage_config_renderer.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/agent/logic/agent_manage_values.h"
#include "app/features/agent/logic/agent_plugin_updates.h"
#include "app/features/agent/presentation/agent_cards.h"
#include "app/features/agent/presentation/agent_manage_actions.h"
#include "app/features/agent/presentation/agent_manage_local_part.h"
#include "app/features/agent/presentation/agent_panel_rows.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kManageAvatarSize = 80;

// The spacer has no parent yet; the caller has to put it into the list handed to a card or
// scaffold.
QWidget* manageGap(int height) {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

// Appends a heading and a card to children. The 20-pixel gap is added only when something is
// already in the list, so a section that starts a fresh list, as in buildIdentity, brings no gap
// and the caller places its own.
void addManageSection(QList<QWidget*>& children, const QString& title, QList<QWidget*> rows, const QString& name = {}) {
    if (!children.isEmpty()) children.append(manageGap(20));
    auto* heading = new PanelSectionTitle(title);
    children.append(heading);
    auto* card = new PanelCard(std::move(rows));
    if (!name.isEmpty()) card->setObjectName(name);
    children.append(card);
}

// The object name is what part() searches for in the body, so renaming a row here also changes the
// key its callers must use.
AgentPanelRow* namedRow(ProviderContainer& container, AgentPanelRowOptions options, const QString& name) {
    auto* row = new AgentPanelRow(container, std::move(options));
    row->setObjectName(name);
    return row;
}

/// The 80 × 80 avatar: a hover veil with a camera and "Change", a spinner veil while busy.
class AgentAvatarPicker final : public QWidget {
public:
    // A picker is built for one state: busy is fixed at construction and a change needs a new
    // picker, which comes from m_avatarBusy being in the rebuild key. A busy picker gets the
    // spinner child and keeps the ordinary cursor.
    AgentAvatarPicker(ProviderContainer& container, const QString& name, const QString& avatarUrl, bool busy,
                      std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), m_busy(busy), m_onTap(std::move(onTap)) {
        setFixedSize(kManageAvatarSize, kManageAvatarSize);
        auto* avatar = new UnifiedAvatar(container,
                                         {.name = name.isEmpty() ? QStringLiteral("A") : name,
                                          .isAgent = true,
                                          .size = kManageAvatarSize,
                                          .avatarUrl = avatarUrl,
                                          .allowMinimal = false},
                                         this);
        // Lets enter, leave and release events pass through the avatar to the picker, which holds
        // the tap handling.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (m_busy) {
            auto* veil = new AvatarUploadingOverlay(kManageAvatarSize, std::nullopt, this);
            veil->setObjectName(QStringLiteral("agent-avatar-busy"));
        } else {
            setCursor(Qt::PointingHandCursor);
            setAttribute(Qt::WA_Hover);
        }
        setAccessibleName(activeAppLocalizations().profileAvatarChange());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_busy || !m_hovered) return;
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor veil = palette.black;
        veil.setAlphaF(0.43);
        painter.setBrush(veil);
        painter.drawEllipse(QRectF(rect()));
        // The icon spans y 18 to 40 and the label 44 to 62, so with the 80-pixel height 18 pixels
        // remain above and below the pair.
        AppIcons::paint(painter, QRectF(width() / 2.0 - 11, 18, 22, 22), icons::kPhotoLibrary, palette.onAccent);
        painter.setPen(palette.onAccent);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        painter.drawText(QRectF(0, 44, width(), 18), Qt::AlignCenter, activeAppLocalizations().profileAvatarChange());
    }
    void enterEvent(QEnterEvent*) override {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        m_hovered = false;
        update();
    }
    // A tap counts on release and only inside the square, so pressing, dragging off and letting go
    // cancels it. While busy, releases do nothing, which keeps a second avatar change from
    // starting here.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!m_busy && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    bool m_busy;
    bool m_hovered = false;
    std::function<void()> m_onTap;
};

/// "IM ID": the short form, a copy of the whole id on click with the row's acknowledgement.
class AgentImIdRow final : public QWidget {
public:
    // The row shows the short id but does not copy anything itself: onTap does the copying,
    // because the acknowledgement must wait for the copy to finish.
    AgentImIdRow(ProviderContainer& container, const QString& agentId, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(agentPanelLabel(QStringLiteral("IM ID"), false, &AppPalette::textPrimary, content), 1);
        auto* value = agentPanelLabel(agentShortImId(agentId), false, &AppPalette::textSecondary, content);
        value->setObjectName(QStringLiteral("agentImIdValue"));
        row->addWidget(value);
        // copyImId finds this swap with findChild by type and triggers it, so the row should hold
        // a single AckSwap.
        m_ack = new AckSwap(**container.read(schedulerProvider),
                            [](bool copied, std::function<void()>) -> QWidget* { return new CopyAckGlyph(copied, 16); },
                            content);
        row->addWidget(m_ack);
        auto* surface = new InkSurface(**container.read(schedulerProvider), content, {.onTap = std::move(onTap)},
                                       {.borderRadius = 8, .padding = QMargins(16, 10, 16, 10), .hover = InkHover::neutral});
        surface->setCursor(Qt::PointingHandCursor);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(surface);
    }
    AckSwap* ack() const { return m_ack; }

private:
    AckSwap* m_ack = nullptr;
};

}  // namespace

// Creates the parts that persist across renders, then the optional local part, then starts the
// loads. m_lastSyncedName copies from m_entry rather than the moved-from parameter, so m_entry has
// to be declared before it in the class, as members are initialised in declaration order.
AgentManagePage::AgentManagePage(ProviderContainer& container, QString agentId, AgentInfo entry, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_agentId(std::move(agentId)),
      m_entry(std::move(entry)),
      m_lastSyncedName(m_entry.nickname),
      m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("agentManagePage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    const AppLocalizations& texts = activeAppLocalizations();
    // The field and the settings form outlive re-renders: the owner may be typing in the one, and
    // the other keeps the choices it echoes.
    m_nicknameRow = new PanelEditableRow(texts.agentNicknameLabel(), m_entry.nickname, texts.agentNicknameHint(),
                                         [this](const QString&) { fieldEdited(); }, false, this);
    m_nicknameRow->setObjectName(QStringLiteral("agent-nickname"));
    m_nicknameRow->field()->setMaxLength(kNicknameMaxLength);
    // Enter saves a changed name, as the Save button under the field does.
    connect(m_nicknameRow->field(), &QLineEdit::returnPressed, this, [this] {
        // Enter does not go through the button, so both conditions are tested here: without the
        // m_saving test, a second Enter during a save would start another one.
        if (!m_saving && agentNameDirty(nicknameField()->text(), m_lastSyncedName)) saveNickname();
    });
    // The row is a child of the page but in no layout yet; left visible, it would float at the
    // page's corner until the first body takes it in.
    m_nicknameRow->hide();
    if (m_entry.isPlatformManaged()) {
        ProviderContainer* owner = &container;
        const QPointer<AgentManagePage> self(this);
        // The change callback may run after the page is gone, so it captures the container
        // pointer, a QPointer and its own copy of the id instead of this. The form exists only for
        // a platform-managed entry; elsewhere m_config must be tested before use.
        m_config = new ManageConfigRenderer(
            container, m_configText,
            [owner, self, agentId = m_agentId](QString key, QVariant value) {
                return AgentManageActions::changeConfigItem(owner, self, agentId, std::move(key), std::move(value));
            },
            this);
        m_config->setObjectName(QStringLiteral("agent-config"));
        m_config->hide();
    }
    // The footer sits in the page's layout, outside the body, so replacing the body leaves the
    // Save button alone. The stretch pushes the button to the trailing edge.
    m_footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(24, 12, 24, 16);
    footerRow->addStretch(1);
    m_footer->hide();
    m_layout->addWidget(m_footer);
    // An empty factory converts to false and leaves m_localPart unset, which is why later uses
    // test it. The factory receives a page that has its persistent widgets but no body or snapshot
    // yet.
    if (const AgentManageLocalPartFactory factory = *container.read(agentManageLocalPartProvider)) m_localPart = factory(*this);
    // Comes last, so the nickname row, form and footer already exist should a load touch the page
    // early.
    AgentManageActions::startLoads(&container, QPointer<AgentManagePage>(this), m_agentId, m_entry.isPlatformManaged());
}

// Defined here, where AgentManageLocalPart is a complete type, as destroying the held part
// requires.
AgentManagePage::~AgentManagePage() = default;

// The second member is a guarded pointer, so whoever keeps the context across a wait can tell that
// the page is gone.
PageContext AgentManagePage::pageContext() { return PageContext{this, QPointer<QObject>(this)}; }

QLineEdit* AgentManagePage::nicknameField() const { return m_nicknameRow->field(); }

// The loaded detail wins when it carries an id; otherwise the id the page was opened with stands.
// The result can be empty, in which case render watches no profile and the QR button is left out.
QString AgentManagePage::agentUserId() const {
    if (m_detail && !m_detail->userId.isEmpty()) return m_detail->userId;
    return m_entry.userId;
}

// Passes three candidates: the page's override, the watched profile's value and the opening
// entry's. A missing profile is passed as nullopt, which stays distinct from a profile whose
// nickname is empty. The avatar and bio getters follow the same pattern.
QString AgentManagePage::displayName() const {
    return agentDisplayValue(m_nameOverride, m_watchedProfile ? std::optional(m_watchedProfile->nickname) : std::nullopt,
                             m_entry.nickname);
}

QString AgentManagePage::displayAvatarUrl() const {
    return agentDisplayValue(m_avatarOverride, m_watchedProfile ? std::optional(m_watchedProfile->avatarUrl) : std::nullopt,
                             m_entry.avatarUrl);
}

QString AgentManagePage::displayBio() const {
    return agentDisplayValue(m_bioOverride, m_watchedProfile ? std::optional(m_watchedProfile->bio) : std::nullopt,
                             m_entry.bio);
}

// Looks up a named widget of the current body, or null before the first body exists. Do not keep
// the pointer across a wait, since a rebuild deletes the body and its rows.
QWidget* AgentManagePage::part(const QString& key) const {
    // The form outlives bodies, so its visibility decides: on a pipe's page it stays hidden and
    // the answer is null.
    if (key == QLatin1String("agent-config")) return m_config && m_config->isVisibleTo(this) ? m_config : nullptr;
    return m_body ? m_body->findChild<QWidget*>(key) : nullptr;
}

// Collects the inputs, rebuilds if needed, then refreshes the footer. The order matters: the
// profile must be settled before the display getters run, and the nickname field before the footer
// compares it.
void AgentManagePage::render() {
    const QString userId = agentUserId();
    // Cleared first so that an empty id or a cache miss falls back to the entry instead of showing
    // the previous profile.
    m_watchedProfile.reset();
    if (!userId.isEmpty()) {
        const AsyncValue<UserProfile> profile = watch(userProfileProvider(userId));
        if (profile.hasValue()) {
            m_watchedProfile = profile.value();
            // A rename made elsewhere reaches the field unless the owner has typed into it.
            if (m_lastProfile != m_watchedProfile) {
                // Remembering the profile limits the sync below to real profile changes, so other
                // renders do not reconsider the field.
                m_lastProfile = m_watchedProfile;
                const QString nickname = m_watchedProfile->nickname;
                // Say the last synced name is "Ada" and the profile now says "Ada B". A field
                // still reading "Ada" becomes "Ada B"; a field reading "Adam" keeps the owner's
                // text and "Ada" remains the comparison base. An empty nickname is ignored rather
                // than wiping the field.
                if (nicknameField()->text() == m_lastSyncedName && !nickname.isEmpty() && nickname != m_lastSyncedName) {
                    // Updated before setText, so a change callback raised by the new text compares
                    // it with the new name and does not offer Save.
                    m_lastSyncedName = nickname;
                    nicknameField()->setText(nickname);
                }
            }
        } else if (const std::shared_ptr<UserCache> cache = *container().read(userCacheProvider)) {
            // Stands in until the provider has a value. It feeds the display getters but leaves
            // the nickname field and m_lastProfile untouched.
            m_watchedProfile = cache->peekProfile(userId);
        }
    }
    Shown shown;
    shown.userId = userId;
    shown.name = displayName();
    shown.avatarUrl = displayAvatarUrl();
    shown.bio = displayBio();
    shown.local = *watch(agentLocalLookupsProvider(m_agentId));
    const AsyncValue<std::optional<AgentPluginUpdate>> update = watch(agentPluginUpdateProvider(m_agentId));
    // Without a value, as while loading, pluginUpdate stays empty and adds nothing to the rebuild
    // key.
    if (update.hasValue()) shown.pluginUpdate = update.value();
    rebuild(shown);
    refreshFooter();
}

// Rebuilding is all or nothing: the inputs are written into one string, and an unchanged string
// keeps the current body with its scroll position and focus. Anything a build method reads that
// can change during the page's life must be streamed here, or its change will not reach the
// screen.
void AgentManagePage::rebuild(const Shown& shown) {
    QString key;
    {
        // QDebug quotes strings, so neighbouring values cannot run together: "a b" then "c"
        // differs from "a" then "b c". The quotes also make the key non-empty, so it differs from
        // an initially empty m_shownKey and the first call builds.
        QDebug stream(&key);
        stream << shown.name << shown.avatarUrl << shown.bio << shown.userId << m_configText << m_behavior << m_avatarBusy
               << m_deleting << shown.local.isLocal() << shown.local.isPipe() << shown.local.hostName.value_or(QString())
               << shown.local.machineScope.value_or(QString());
        if (shown.local.pipe) stream << shown.local.pipe->mainAgentName << shown.local.pipe->mainAgentId;
        // A missing report time is written as 0, so the first report to arrive changes the key and
        // adds its row.
        if (m_detail) stream << m_detail->userId << m_detail->pluginVersionDisplay().value_or(QString())
                             << m_detail->agentVersion.value_or(QString())
                             << (m_detail->pluginLastReportAt ? m_detail->pluginLastReportAt->toMSecsSinceEpoch() : 0);
        if (shown.pluginUpdate)
            stream << shown.pluginUpdate->available << shown.pluginUpdate->currentVersion << shown.pluginUpdate->latestVersion;
    }
    // Stored before the early return because setFlag replays this snapshot, and it should be the
    // newest one even when no rebuild was due.
    m_shown = shown;
    if (key == m_shownKey) return;
    m_shownKey = key;
    int scrolled = 0;
    if (m_body) {
        // Read before the old body is deleted, so the new one can open at the same place.
        if (auto* scroll = m_body->findChild<QScrollArea*>()) scrolled = scroll->verticalScrollBar()->value();
        // The persistent parts leave the old body before it goes.
        m_nicknameRow->setParent(this);
        m_nicknameRow->hide();
        if (m_config) {
            m_config->setParent(this);
            m_config->hide();
        }
        // Deleting a widget deletes its children, so a persistent widget still inside would leave
        // its member dangling. Any further part meant to survive has to be moved out above, like
        // the nickname row and form.
        delete m_body;
    }

    const AppLocalizations& texts = activeAppLocalizations();
    QList<QWidget*> children;
    QWidget* qr = nullptr;
    if (!shown.userId.isEmpty()) {
        // Callbacks hold a guarded pointer and test it, here and in the build methods, so a tap
        // delivered after the page is gone does nothing.
        const QPointer<AgentManagePage> self(this);
        auto* button = new AppBarActionIcon(icons::kQrCode, [self] {
            if (self) self->openQrCard();
        }, {.tooltip = texts.agentQrCard()});
        button->setObjectName(QStringLiteral("agent-qr"));
        qr = button;
    }
    children.append(buildAvatarBlock(shown));
    children.append(manageGap(20));
    const QList<QWidget*> identity = buildIdentity(shown);
    children.append(identity);
    // A pipe gets a shorter page: its own section, reach and deletion. Behavior, versions, plugin
    // update and settings form are left out; the form stays hidden from construction or from the
    // step that took it out of the old body.
    if (shown.local.isPipe()) {
        if (m_localPart) children.append(m_localPart->pipeSection(shown.local));
        children.append(buildReach(shown));
        children.append(buildDeletion(shown));
    } else {
        // A local agent whose host name is unknown gets no model settings, and without an
        // installed local part the section is skipped too.
        if (m_localPart && shown.local.isLocal() && shown.local.hostName) children.append(m_localPart->modelSettings(shown.local));
        children.append(buildReach(shown));
        if (m_localPart && shown.local.machineScope) children.append(m_localPart->pipePool(shown.local));
        children.append(buildBehavior(shown));
        children.append(buildVersions());
        children.append(buildPluginUpdate(shown));
        if (m_config) {
            // The text is set on each rebuild because the form is the same object throughout;
            // m_configText is in the key, so newly loaded settings lead here.
            m_config->setJsonText(m_configText);
            m_config->show();
            children.append(manageGap(20));
            children.append(m_config);
        }
        // A local agent without a local part gets no delete row: buildDeletion would otherwise
        // fall back to deleteAccount, bypassing deleteLocalAgent.
        if (!shown.local.isLocal() || m_localPart) children.append(buildDeletion(shown));
    }
    auto* header = new PanelHeader(shown.name.isEmpty() ? texts.agentMyAgent() : shown.name, qr);
    header->setObjectName(QStringLiteral("agent-header"));
    auto* body = new PanelScaffold(header, children);
    m_body = body;
    // Index 0 keeps the body above the footer added in the constructor, and the stretch of 1 gives
    // it the spare height.
    m_layout->insertWidget(0, body, 1);
    if (scrolled > 0) {
        if (auto* scroll = body->findChild<QScrollArea*>()) {
            // A scroll bar clamps its value to its range, and a fresh body has not been laid out.
            // Activating the layout and sizing the content first gives the bar a range; otherwise
            // a saved offset of 300 could be clamped to 0.
            body->layout()->activate();
            scroll->widget()->adjustSize();
            scroll->verticalScrollBar()->setValue(scrolled);
        }
    }
}

QWidget* AgentManagePage::buildAvatarBlock(const Shown& shown) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QPointer<AgentManagePage> self(this);
    auto* picker = new AgentAvatarPicker(container(), shown.name, shown.avatarUrl, m_avatarBusy, [self] {
        if (self) self->changeAvatar();
    });
    picker->setObjectName(QStringLiteral("agent-avatar"));
    column->addWidget(picker, 0, Qt::AlignHCenter);
    if (!m_entry.platform.isEmpty()) {
        auto* pill = agentPanelLabel(m_entry.platform, true, &AppPalette::textSecondary, block);
        pill->setObjectName(QStringLiteral("agent-platform"));
        pill->setContentsMargins(10, 2, 10, 2);
        // The colour is applied inside the callback so that it can be computed again for another
        // palette instead of being fixed at build time.
        followTheme(pill, [pill] {
            const AppPalette palette = ThemeContext::instance().palette();
            pill->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 9px; }").arg(palette.surfaceMuted.name(QColor::HexArgb)));
        });
        column->addWidget(pill, 0, Qt::AlignHCenter);
    }
    if (!m_entry.userId.isEmpty()) {
        auto* presence = new PresenceIndicator(container(), m_entry.userId, false);
        column->addWidget(presence, 0, Qt::AlignHCenter);
    }
    return block;
}

// Puts the persistent nickname row into a new card with freshly built bio and id rows. An empty
// bio shows the muted "not set" text, while the edit still opens on tap.
QList<QWidget*> AgentManagePage::buildIdentity(const Shown& shown) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QPointer<AgentManagePage> self(this);
    // The row was explicitly hidden when it left the previous body, and a layout does not show
    // such a widget by itself, so the hide is undone before the card takes it.
    m_nicknameRow->show();
    auto* bio = namedRow(container(),
                         {.title = texts.agentBioLabel(),
                          .value = shown.bio.isEmpty() ? texts.commonNotSet() : shown.bio,
                          .valueMuted = shown.bio.isEmpty(),
                          .chevron = true,
                          .onTap = [self] {
                              if (self) self->editBio();
                          }},
                         QStringLiteral("agent-bio"));
    auto* imId = new AgentImIdRow(container(), m_agentId, [self] {
        if (self) self->copyImId();
    });
    imId->setObjectName(QStringLiteral("agent-im-id"));
    QList<QWidget*> children;
    addManageSection(children, texts.agentSectionIdentity(), {m_nicknameRow, bio, imId});
    return children;
}

// Permissions are offered for all agents; the host row appears only for a local one whose host
// name is known, which also makes its dereference valid. The returned list starts with its own
// gap, so rebuild appends it as it is.
QList<QWidget*> AgentManagePage::buildReach(const Shown& shown) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QPointer<AgentManagePage> self(this);
    QList<QWidget*> rows{namedRow(container(),
                                  {.title = texts.agentPermissionTitle(), .chevron = true, .onTap = [self] {
                                       if (self) self->openPermissions();
                                   }},
                                  QStringLiteral("agent-permissions"))};
    if (shown.local.isLocal() && shown.local.hostName)
        rows.append(namedRow(container(), {.title = texts.localAgentsFieldHost(), .value = *shown.local.hostName},
                             QStringLiteral("agent-capability")));
    QList<QWidget*> children{manageGap(20)};
    children.append(new PanelSectionTitle(texts.agentSectionReach()));
    children.append(new PanelCard(rows));
    return children;
}

QList<QWidget*> AgentManagePage::buildBehavior(const Shown& shown) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QPointer<AgentManagePage> self(this);
    QList<QWidget*> rows{namedRow(container(),
                                  {.title = texts.agentBehaviorTitle(),
                                   .subtitle = texts.localAgentsBehaviorHint(),
                                   .chevron = true,
                                   .onTap = [self] {
                                       if (self) self->editBehavior();
                                   }},
                                  QStringLiteral("agent-behavior"))};
    // The local part's rows join the same card, after the behavior row, instead of forming a
    // section.
    if (m_localPart && shown.local.isLocal()) rows.append(m_localPart->writtenRows(shown.local));
    QList<QWidget*> children{manageGap(20)};
    children.append(new PanelSectionTitle(texts.agentSectionWritten()));
    children.append(new PanelCard(rows));
    return children;
}

// Returns an empty list, with no gap or heading, when there is nothing to show. With a plugin
// version, no report time and an empty agent version, the card has one row; the report time is
// shown only beneath a plugin version.
QList<QWidget*> AgentManagePage::buildVersions() {
    if (!m_detail) return {};
    const std::optional<QString> plugin = m_detail->pluginVersionDisplay();
    const QString agentVersion = m_detail->agentVersion.value_or(QString());
    if (!plugin && agentVersion.isEmpty()) return {};
    const AppLocalizations& texts = activeAppLocalizations();
    QList<QWidget*> rows;
    if (plugin) {
        rows.append(namedRow(container(), {.title = texts.agentPluginVersion(), .value = *plugin, .valueMuted = true},
                             QStringLiteral("agent-plugin-version")));
        if (m_detail->pluginLastReportAt) {
            // The label is computed against the container's clock when the body is built and is
            // not part of the key, so it does not advance by itself while the page stays open.
            const QString when = formatLastSeen(m_detail->pluginLastReportAt->toMSecsSinceEpoch(), texts,
                                                **container().read(clockProvider));
            rows.append(namedRow(container(), {.title = texts.agentPluginLastReportAt(), .value = when, .valueMuted = true},
                                 QStringLiteral("agent-plugin-reported")));
        }
    }
    if (!agentVersion.isEmpty())
        rows.append(namedRow(container(), {.title = texts.agentVersion(), .value = agentVersion, .valueMuted = true},
                             QStringLiteral("agent-version")));
    QList<QWidget*> children{manageGap(20)};
    children.append(new PanelSectionTitle(texts.agentSectionVersion()));
    auto* card = new PanelCard(rows);
    card->setObjectName(QStringLiteral("agent-versions"));
    children.append(card);
    return children;
}

QList<QWidget*> AgentManagePage::buildPluginUpdate(const Shown& shown) {
    const AgentPluginUpdateRowState state = agentPluginUpdateRowStateOf(shown.pluginUpdate);
    if (state == AgentPluginUpdateRowState::hidden) return {};
    const AppLocalizations& texts = activeAppLocalizations();
    // Relies on agentPluginUpdateRowStateOf answering hidden for an empty optional; any other
    // answer for it would dereference nothing here.
    const AgentPluginUpdate& update = *shown.pluginUpdate;
    QList<QWidget*> rows;
    // An available update gives two rows, the new version and the action, with the installed
    // version beside the action when known. Otherwise a single row shows the current version.
    if (state == AgentPluginUpdateRowState::updateAvailable) {
        rows.append(namedRow(container(), {.title = texts.agentPluginUpdateNewVersion(update.latestVersion), .valueMuted = true},
                             QStringLiteral("agent-plugin-update-latest")));
        const QPointer<AgentManagePage> self(this);
        rows.append(namedRow(container(),
                             {.title = texts.agentPluginUpdateAction(),
                              .value = update.currentVersion.isEmpty() ? QString()
                                                                       : texts.agentPluginUpdateInstalled(update.currentVersion),
                              .valueMuted = true,
                              .chevron = true,
                              .onTap = [self] {
                                  if (self) self->updatePluginNow();
                              }},
                             QStringLiteral("agent-plugin-update-now")));
    } else {
        rows.append(namedRow(container(),
                             {.title = texts.agentPluginUpdateUpToDate(), .value = update.currentVersion, .valueMuted = true},
                             QStringLiteral("agent-plugin-up-to-date")));
    }
    QList<QWidget*> children{manageGap(20)};
    children.append(new PanelSectionTitle(texts.agentPluginUpdateSectionTitle()));
    auto* card = new PanelCard(rows);
    card->setObjectName(QStringLiteral("agent-plugin-update"));
    children.append(card);
    return children;
}

QList<QWidget*> AgentManagePage::buildDeletion(const Shown& shown) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QPointer<AgentManagePage> self(this);
    // Decides both the label and the route. A pipe is excluded even when it is local, so it gets
    // the account-deletion label and goes through deleteAccount.
    const bool local = shown.local.isLocal() && !shown.local.isPipe() && m_localPart;
    auto* cell = new DangerActionCell(**container().read(schedulerProvider), icons::kDeleteOutline,
                                      m_deleting ? texts.agentDeletingLabel()
                                      : local    ? texts.commonDelete()
                                                 : texts.agentDeleteAccountAction(),
                                      [self, local] {
                                          // Tested again at tap time, since deletion may have
                                          // begun after this cell was built.
                                          if (!self || self->m_deleting) return;
                                          if (local && self->m_localPart)
                                              self->m_localPart->deleteLocalAgent();
                                          else
                                              self->deleteAccount();
                                      },
                                      m_deleting);
    cell->setObjectName(QStringLiteral("agent-delete"));
    return {manageGap(28), new PanelCard({cell})};
}

// Typing refreshes just the footer. The typed text is not part of the rebuild key, so the body and
// the field's cursor are undisturbed.
void AgentManagePage::fieldEdited() { refreshFooter(); }

// Goes through setFlag so that the delete cell is rebuilt with its busy label; assigning
// m_deleting directly would leave the old cell on screen.
void AgentManagePage::setDeleting(bool deleting) { setFlag(&AgentManagePage::m_deleting, deleting); }

// Keeps the Save button in step with the field and m_saving. Going from "Ada" to "Adam" creates
// it, typing on to "Adams" keeps the same button, and returning to "Ada" removes it.
void AgentManagePage::refreshFooter() {
    const bool dirty = agentNameDirty(nicknameField()->text(), m_lastSyncedName);
    const bool wanted = dirty;
    if (!wanted) {
        delete m_saveButton;
        m_saveButton = nullptr;
        m_footer->hide();
        return;
    }
    // The property records the loading state the button was built with. If it still matches, the
    // button is kept, so typing does not recreate it at every key.
    if (m_saveButton && m_saveButton->property("loadingShown").toBool() == m_saving) {
        m_footer->show();
        return;
    }
    delete m_saveButton;
    const QPointer<AgentManagePage> self(this);
    m_saveButton = AppButton::primary(activeAppLocalizations().commonSave(),
                                      [self] {
                                          if (self) self->saveNickname();
                                      },
                                      {.loading = m_saving, .size = AppButtonSize::medium}, m_footer);
    m_saveButton->setObjectName(QStringLiteral("agent-save"));
    m_saveButton->setProperty("loadingShown", m_saving);
    m_footer->layout()->addWidget(m_saveButton);
    m_footer->show();
}

// Sets one of the page's bool flags and updates what depends on it. m_deleting and m_avatarBusy
// are in the rebuild key and replace the body; m_saving is not, so rebuild returns early for it
// and refreshFooter makes the change visible.
void AgentManagePage::setFlag(bool AgentManagePage::*flag, bool value) {
    if (this->*flag == value) return;
    this->*flag = value;
    rebuild(m_shown);
    refreshFooter();
}

// Like the other action starters here, hands over a QPointer rather than this, because the
// coroutine may resume after the page has closed. The string names the task for fireAndForget.
void AgentManagePage::saveNickname() {
    fireAndForget(AgentManageActions::saveNickname(&container(), QPointer<AgentManagePage>(this)),
                  QStringLiteral("agent nickname"));
}

void AgentManagePage::changeAvatar() {
    fireAndForget(AgentManageActions::changeAvatar(&container(), QPointer<AgentManagePage>(this)),
                  QStringLiteral("agent avatar"));
}

void AgentManagePage::editBio() {
    fireAndForget(AgentManageActions::editBio(&container(), QPointer<AgentManagePage>(this)), QStringLiteral("agent bio"));
}

void AgentManagePage::editBehavior() {
    fireAndForget(AgentManageActions::editBehavior(&container(), QPointer<AgentManagePage>(this)),
                  QStringLiteral("agent behavior"));
}

void AgentManagePage::openPermissions() {
    fireAndForget(AgentManageActions::openPermissions(&container(), QPointer<AgentManagePage>(this)),
                  QStringLiteral("agent permissions"));
}

void AgentManagePage::openQrCard() {
    const QString userId = agentUserId();
    // The QR button exists only for a non-empty id, but the id is read again at tap time, and a
    // card without one would have nothing to encode.
    if (userId.isEmpty()) return;
    auto* holder = new QScrollArea;
    holder->setFrameShape(QFrame::NoFrame);
    holder->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 20, 0, 20);
    column->addWidget(new AgentQrCard(container(), userId, displayName(), displayAvatarUrl(), displayBio()));
    column->addStretch(1);
    // The scroll area takes ownership of inner, so the holder alone is passed on as the sub-page.
    holder->setWidget(inner);
    holder->viewport()->setAutoFillBackground(false);
    holder->setObjectName(QStringLiteral("agentQrCardPage"));
    fireAndForget(pushModalSubPage(container(), pageContext(), holder, activeAppLocalizations().agentQrCard(),
                                   DesktopModalSize::compact),
                  QStringLiteral("agent qr card"));
}

// Copies the whole id, not the short form on the row, and plays the acknowledgement only after the
// copy reports success. The lambda captures nothing: its arguments live in the coroutine frame,
// whereas captures would die with the temporary lambda at the first suspension.
void AgentManagePage::copyImId() {
    fireAndForget(
        [](ProviderContainer* owner, QPointer<AgentManagePage> self, QString agentId) -> QCoro::Task<void> {
            auto copying = copyTextResiliently(*owner, QPointer<QWidget>(self.data()), agentId);
            const bool copied = co_await std::move(copying);
            if (!copied || !self) co_return;
            // The row is looked up after the wait, since a rebuild in between may have replaced
            // the one that was tapped.
            if (QWidget* row = self->part(QStringLiteral("agent-im-id")))
                if (auto* ack = row->findChild<AckSwap*>()) ack->trigger();
        }(&container(), QPointer<AgentManagePage>(this), m_agentId),
        QStringLiteral("agent im id copy"));
}

void AgentManagePage::updatePluginNow() {
    fireAndForget(AgentManageActions::updatePlugin(&container(), QPointer<AgentManagePage>(this)),
                  QStringLiteral("agent plugin update"));
}

void AgentManagePage::deleteAccount() {
    // Keeps a repeated call from starting a second deletion, whichever path it comes from.
    if (m_deleting) return;
    fireAndForget(AgentManageActions::deleteAccount(&container(), QPointer<AgentManagePage>(this)),
                  QStringLiteral("agent delete"));
}

// Pushes a new page and waits for it to close. The agent and id are taken by value and moved into
// the page, so nothing here depends on the caller's copies after the wait.
QCoro::Task<bool> openAgentManage(ProviderContainer& container, PageContext page, AgentInfo agent, QString agentId) {
    auto* managed = new AgentManagePage(container, std::move(agentId), std::move(agent));
    auto pushing = pushModalSubPage(container, std::move(page), managed, activeAppLocalizations().agentManageTitle());
    const QVariant result = co_await std::move(pushing);
    // The type is tested first because QVariant converts loosely: the string "true" would pass
    // toBool. An invalid variant, as from a page closed without a result, gives false.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

namespace {

class AgentManagePageOpener final : public AgentManageOpener {
public:
    explicit AgentManagePageOpener(ProviderContainer* container) : m_container(container) {}

    // Opens the page from a profile instead of a full agent entry. Fields the profile does not
    // supply keep their AgentInfo defaults, and the page's own detail load can add to them later.
    QCoro::Task<bool> openForProfile(PageContext page, UserProfile profile) override {
        // Copied to a local so that nothing after the wait reads the opener itself, which may be
        // released meanwhile.
        ProviderContainer* container = m_container;
        if (container->isDisposed()) co_return false;
        // Without an agent id there is nothing to load or manage, so the user gets a warning and
        // the caller sees the same false as for a page closed without a true result.
        if (profile.agentId.isEmpty()) {
            showPageSnack(*container, page, activeAppLocalizations().profileAgentNoManageEntry(), AppSnackType::warning);
            co_return false;
        }
        AgentInfo agent;
        agent.id = profile.agentId;
        agent.userId = profile.id;
        agent.nickname = profile.nickname;
        agent.avatarUrl = profile.avatarUrl;
        agent.bio = profile.bio;
        agent.platform = profile.platform;
        agent.source = profile.source;
        const QString agentId = profile.agentId;
        auto opening = openAgentManage(*container, std::move(page), std::move(agent), agentId);
        co_return co_await std::move(opening);
    }

private:
    ProviderContainer* m_container;
};

}  // namespace

// The opener keeps a plain pointer, so the container object must outlive it; the isDisposed test
// covers a container that is disposed but still exists.
std::shared_ptr<AgentManageOpener> makeAgentManageOpener(ProviderContainer& container) {
    return std::make_shared<AgentManagePageOpener>(&container);
}

}  // namespace ostrel
