/*
 * Lets the signed-in user change their picture, nickname and tagline. The constructor fills the
 * nickname from the account state, then a coroutine brings in the server's values. Typing goes
 * through syncChrome, which compares the fields with two baselines to show or hide Save and
 * mirrors the typed name in the label and the avatar. Saving the texts and changing the picture
 * are separate coroutines: each updates the account first and refreshes the rest of the app
 * afterwards. Both can outlast the page, so after a wait they test an alive token before touching
 * it.
 */
#include "app/features/settings/presentation/edit_profile_desktop.h"

#include "app/core/models/user.h"
#include "app/core/network/human_error.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/display_name.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatar_flow.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/features/settings/logic/own_profile_refresh.h"
#include "app/features/settings/presentation/my_qr_page.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// In pixels. The veil places its icon and text at fixed heights that assume this size.
constexpr int kAvatarSize = 80;

// The page is used as the snack's context, so a coroutine must have checked its alive token before
// calling this.
void notify(ProviderContainer& container, QWidget* page, const QString& text, AppSnackType type) {
    showPageSnack(container, PageContext{page, page}, text, type);
}

// The style is captured by reference and read again on later theme changes, so it must outlive the
// label; pass a long-lived style, not a temporary.
QLabel* themedLabel(const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new QLabel(parent);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

/// The dark veil with the camera and "Change" over the avatar while the pointer is on it.
class AvatarVeil final : public QWidget {
public:
    explicit AvatarVeil(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("profileAvatarVeil"));
        // Lets the pointer pass through to the picker underneath, so clicks still reach the button
        // while the veil covers it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().imageScrim);
        painter.drawEllipse(rect());
        const QColor ink = ThemeContext::instance().palette().onAccent;
        // The icon is centred across the width: at 80 px it starts at x = 30 and spans y 20 to 40,
        // leaving 4 px before the text band at 44 to 62.
        AppIcons::paint(painter, QRectF((width() - 20) / 2.0, 20, 20, 20), icons::kPhotoLibrary, ink);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        painter.setPen(ink);
        painter.drawText(QRectF(0, 44, width(), 18), Qt::AlignCenter, activeAppLocalizations().profileAvatarChange());
    }
};

}  // namespace

// ---- avatar picker ----

ProfileAvatarPicker::ProfileAvatarPicker(ProviderContainer& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container) {
    setObjectName(QStringLiteral("profileAvatarPicker"));
    setFixedSize(kAvatarSize, kAvatarSize);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(activeAppLocalizations().profileAvatarChange());
    m_veil = new AvatarVeil(this);
    m_veil->setGeometry(rect());
    m_veil->hide();
    m_spinner = new AvatarUploadingOverlay(kAvatarSize, std::nullopt, this);
    m_spinner->setGeometry(rect());
    m_spinner->hide();
}

void ProfileAvatarPicker::setPicture(const QString& name, const QString& avatarUrl, const QString& toneKey) {
    // Callers pass the picture on each sync, even when nothing changed; returning here avoids
    // rebuilding the avatar widget each time.
    if (m_avatar && name == m_name && avatarUrl == m_avatarUrl) return;
    m_name = name;
    m_avatarUrl = avatarUrl;
    if (m_avatar) {
        // Deletion waits for the event loop, so the old avatar is hidden now to keep it from
        // showing alongside its successor.
        m_avatar->hide();
        m_avatar->deleteLater();
    }
    m_avatar = new UnifiedAvatar(m_container, UnifiedAvatarOptions{.name = name,
                                                                   .size = kAvatarSize,
                                                                   .avatarUrl = avatarUrl,
                                                                   .allowMinimal = false,
                                                                   .toneKey = toneKey},
                                 this);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setGeometry(rect());
    m_avatar->show();
    // A new child starts on top of its siblings. Without this the avatar would cover the veil and
    // the spinner, which were created earlier.
    m_avatar->lower();
}

// Also false while the page itself is hidden, because isVisible needs the parents to be shown too.
bool ProfileAvatarPicker::showsVeil() const { return m_veil->isVisible(); }

void ProfileAvatarPicker::setUploading(bool uploading) {
    m_uploading = uploading;
    m_spinner->setVisible(uploading);
    m_spinner->raise();
    // The hover state is tracked separately, so the veil comes back when an upload ends with the
    // pointer still over the picture.
    m_veil->setVisible(m_hovered && !uploading);
    setCursor(uploading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void ProfileAvatarPicker::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    // During an upload only the hover is noted; setUploading(false) shows the veil later if the
    // pointer has stayed.
    m_veil->setVisible(!m_uploading);
    m_veil->raise();
    QAbstractButton::enterEvent(event);
}

void ProfileAvatarPicker::leaveEvent(QEvent* event) {
    m_hovered = false;
    m_veil->hide();
    QAbstractButton::leaveEvent(event);
}

// ---- editor ----

EditProfileDesktop::EditProfileDesktop(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("editProfileDesktop"));
    const AppLocalizations& l10n = activeAppLocalizations();
    const std::optional<User> user = container.read(authProvider).state().user;
    // The nickname falls back to the username, and to an empty text when signed out. With no
    // nickname and the username "lin", both the field and its baseline start as "lin", so Save
    // stays hidden.
    const QString startNickname = !user ? QString() : !user->nickname.isEmpty() ? user->nickname : user->username;
    m_baselineNickname = startNickname;

    m_save = AppButton::primary(l10n.commonSave(), [this] { fireAndForget(save(), QStringLiteral("profile.save")); },
                                AppButtonOptions{.fullWidth = false, .size = AppButtonSize::medium});
    m_save->setObjectName(QStringLiteral("profileSave"));
    auto* header = new PanelHeader(l10n.profileTitle(), m_save);

    m_avatar = new ProfileAvatarPicker(container);
    connect(m_avatar, &QAbstractButton::clicked, this, [this] {
        if (!m_avatar->uploading()) fireAndForget(changeAvatar(), QStringLiteral("profile.avatar"));
    });
    m_displayName = themedLabel(AppTextStyles::titleMedium(), &AppPalette::textPrimary, nullptr);
    m_displayName->setObjectName(QStringLiteral("profileDisplayName"));
    m_displayName->setAlignment(Qt::AlignCenter);
    auto* identity = new QWidget;
    auto* identityColumn = new QVBoxLayout(identity);
    identityColumn->setContentsMargins(0, 4, 0, 20);
    identityColumn->setSpacing(10);
    identityColumn->addWidget(m_avatar, 0, Qt::AlignHCenter);
    identityColumn->addWidget(m_displayName);

    // Runs syncChrome on edits of either row. That method reads both fields, the Save button and
    // the name label, so all of them have to exist before it first runs.
    const auto changed = [this](const QString&) { syncChrome(); };
    auto* nicknameRow = new PanelEditableRow(l10n.profileNicknameLabel(), startNickname, l10n.profileNicknameHint(), changed);
    auto* taglineRow = new PanelEditableRow(l10n.profileBioLabel(), QString(), l10n.profileBioHint(), changed);
    m_nickname = nicknameRow->field();
    m_nickname->setObjectName(QStringLiteral("profileNickname"));
    m_tagline = taglineRow->field();
    m_tagline->setObjectName(QStringLiteral("profileTagline"));
    auto* fields = new PanelCard({nicknameRow, new OptionRowSeparator, taglineRow});

    auto* idRow = new PanelInfoRow(container, PanelInfoRowOptions{.label = l10n.commonImId(),
                                                                  .value = user ? user->id : QString(),
                                                                  .copyable = true,
                                                                  .monospace = true});
    auto* gap = new QWidget;
    gap->setFixedHeight(16);
    auto* qrRow = new PanelActionRow(**container.read(schedulerProvider), l10n.meMyQrCode(), QString(), icons::kQrCode, false,
                                     true, [this] {
                                         pushSettingsPage(
                                             this, [this] { return new MyQrPage(this->container()); },
                                             QStringLiteral("profile.qr"));
                                     });
    qrRow->setObjectName(QStringLiteral("profileMyQrRow"));
    auto* scaffold =
        new PanelScaffold(header, {identity, fields, gap, new PanelCard({idRow, new OptionRowSeparator, qrRow})});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaffold);

    // Comes after the widgets are built. The server's values arrive later and settle the baselines
    // again.
    syncChrome();
    fireAndForget(loadServerProfile(), QStringLiteral("profile.load"));
}

// Coroutines still waiting hold tokens of this flag; killing it makes them stop before they use
// members of the destroyed page.
EditProfileDesktop::~EditProfileDesktop() { m_alive.kill(); }

// Both sides are trimmed, so " Mia " against the baseline "Mia" is not a change. An emptied
// nickname does count: Save appears, and save() then answers with a warning.
bool EditProfileDesktop::dirty() const {
    return m_nickname->text().trimmed() != m_baselineNickname.trimmed() ||
           m_tagline->text().trimmed() != m_baselineTagline.trimmed();
}

// Updates the avatar, the name label and the Save button but leaves the text fields alone, so a
// change in the account state does not wipe what the user has typed.
void EditProfileDesktop::render() {
    const std::optional<User> user = watch(authProvider).state().user;
    // A picture uploaded from this page wins over the account state, which may still carry the
    // previous address.
    const QString avatarUrl = m_uploadedAvatarUrl.value_or(user ? user->avatarUrl : QString());
    m_avatar->setPicture(m_displayName->text(), avatarUrl, user ? user->id : QString());
    syncChrome();
}

void EditProfileDesktop::syncChrome() {
    m_save->setVisible(dirty());
    const std::optional<User> user = container().read(authProvider).state().user;
    QString name = m_nickname->text().trimmed();
    // A cleared field shows the account's current name rather than a blank, though the field
    // itself stays empty and cannot be saved that way.
    if (name.isEmpty() && user) name = !user->nickname.isEmpty() ? user->nickname : user->username;
    const bool unset = name.isEmpty();
    m_displayName->setText(unset ? activeAppLocalizations().profileNicknameUnset() : name);
    if (m_avatar) {
        const QString avatarUrl = m_uploadedAvatarUrl.value_or(user ? user->avatarUrl : QString());
        // The "unset" wording is for the label alone; the avatar receives an empty name so that it
        // does not treat the placeholder as a real one.
        m_avatar->setPicture(unset ? QString() : name, avatarUrl, user ? user->id : QString());
    }
}

void EditProfileDesktop::setSaving(bool saving) {
    m_saving = saving;
    m_save->setLoading(saving);
}

// Replaces the starting values with the server's. A missing repository, a failed request or a
// reply that is not an object leaves the page as the constructor filled it, without a message.
QCoro::Task<void> EditProfileDesktop::loadServerProfile() {
    const AliveToken alive = m_alive.token();
    // The local shared pointer keeps the repository alive while the request is pending, even if
    // the page goes away.
    const std::shared_ptr<ProfileRepository> repository = *container().read(profileRepositoryProvider);
    if (!repository) co_return;
    JsonValue me;
    try {
        QCoro::Task<JsonValue> fetching = repository->fetchMe();
        me = co_await std::move(fetching);
    } catch (...) {
        co_return;
    }
    if (!alive || !me.isObject()) co_return;
    const QString nickname = sanitizeDisplayName(jsonOptString(*me, "nickname").value_or(QString()));
    const QString tagline = jsonOptString(*me, "bio").value_or(QString());
    // An empty server nickname keeps the starting value, which may be the username. The tagline
    // has no such fallback and is taken even when empty.
    if (!nickname.isEmpty()) {
        m_nickname->setText(nickname);
        m_baselineNickname = nickname;
    }
    m_tagline->setText(tagline);
    m_baselineTagline = tagline;
    // Texts and baselines now agree, so dirty() is false and Save is hidden.
    syncChrome();
}

QCoro::Task<void> EditProfileDesktop::save() {
    // A second click while a request is running is ignored.
    if (m_saving) co_return;
    const AliveToken alive = m_alive.token();
    // The container is needed after the waits, when this page may be gone, so it is reached
    // through a local pointer instead of container(). It has to outlive the coroutine.
    ProviderContainer* owner = &container();
    const AppLocalizations& l10n = activeAppLocalizations();
    // These copies are what is sent and what later becomes the baseline. If "Mia" is sent and the
    // field reads "Miab" by the time the reply comes, the page is still dirty and Save stays
    // visible.
    const QString nickname = m_nickname->text().trimmed();
    const QString tagline = m_tagline->text().trimmed();
    if (nickname.isEmpty()) {
        notify(*owner, this, l10n.profileNicknameEmpty(), AppSnackType::warning);
        co_return;
    }
    const std::shared_ptr<ProfileRepository> repository = *owner->read(profileRepositoryProvider);
    if (!repository) co_return;
    setSaving(true);
    try {
        QCoro::Task<void> updating = repository->updateMe(ProfileChanges{.nickname = nickname, .bio = tagline});
        co_await std::move(updating);
    } catch (...) {
        // The baselines are untouched on failure, so the typed texts remain unsaved changes and
        // Save can be pressed again.
        if (!alive) co_return;
        setSaving(false);
        notify(*owner, this, l10n.profileSaveFailed(), AppSnackType::error);
        co_return;
    }
    try {
        // Runs before the alive check on purpose of order: the account has already changed, so
        // other places need refreshing even if this page was closed meanwhile.
        QCoro::Task<void> refreshing = refreshOwnProfileEverywhere(*owner);
        co_await std::move(refreshing);
    } catch (...) {
        // The change is saved; the places showing the old name catch up on their next load.
    }
    if (!alive) co_return;
    // Must be set before syncChrome, which hides Save by comparing the fields with these values.
    m_baselineNickname = nickname;
    m_baselineTagline = tagline;
    setSaving(false);
    syncChrome();
    notify(*owner, this, l10n.commonSaved(), AppSnackType::success);
}

// Picks and uploads a picture, sets it on the account, shows it here, then refreshes other places.
// The spinner stays until the last step ends or one of them stops the run.
QCoro::Task<void> EditProfileDesktop::changeAvatar() {
    if (m_avatar->uploading()) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    const AppLocalizations& l10n = activeAppLocalizations();
    QPointer<ProfileAvatarPicker> picker(m_avatar);
    // Each way out after this point calls stop, otherwise the picker would keep its spinner and
    // ignore further clicks. It does nothing once the page or picker is gone.
    const auto stop = [alive, picker] {
        if (alive && picker) picker->setUploading(false);
    };
    std::optional<QString> url;
    try {
        QCoro::Task<std::optional<QString>> picking = pickCropUploadAvatar(owner, PageContext{this, this}, [alive, picker] {
            if (alive && picker) picker->setUploading(true);
        });
        url = co_await std::move(picking);
    } catch (...) {
        // The current exception can be read only inside the handler, so the text is made before
        // anything else.
        const QString error = humanError(std::current_exception());
        stop();
        if (alive) notify(*owner, this, l10n.agentAvatarUpdateFailed(error), AppSnackType::error);
        co_return;
    }
    // No address means there is no picture to set; the run ends without a message.
    if (!url) {
        stop();
        co_return;
    }
    const std::shared_ptr<ProfileRepository> repository = *owner->read(profileRepositoryProvider);
    try {
        // Thrown so that a missing repository takes the same error path as a failed update.
        if (!repository) throw AppException(l10n.errorGeneric());
        // Names the picture alone, so unsaved edits in the nickname and tagline fields are not
        // sent along.
        QCoro::Task<void> updating = repository->updateMe(ProfileChanges{.avatarUrl = *url});
        co_await std::move(updating);
    } catch (...) {
        // The picture is uploaded but the account does not use it: keep showing the one it has.
        const QString error = humanError(std::current_exception());
        stop();
        if (alive) notify(*owner, this, l10n.agentAvatarUpdateFailed(error), AppSnackType::error);
        co_return;
    }
    if (alive) {
        // Shows the new picture at once, without waiting for the refresh to bring it into the
        // account state.
        m_uploadedAvatarUrl = *url;
        syncChrome();
    }
    try {
        QCoro::Task<void> refreshing = refreshOwnProfileEverywhere(*owner);
        co_await std::move(refreshing);
    } catch (...) {
        // The account has the picture; the places showing the old one catch up on their next load.
    }
    stop();
    if (alive) notify(*owner, this, l10n.profileAvatarUpdated(), AppSnackType::success);
}

}  // namespace ostrel
