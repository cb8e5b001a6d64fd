#pragma once

// The signed-in user's own profile in the settings window: avatar, nickname, tagline and the
// read-only IM ID. Save shows only while the texts differ from what was last loaded or saved.
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QAbstractButton>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;

namespace ostrel {

class AppButton;
class AvatarUploadingOverlay;
class UnifiedAvatar;

/// The 80 px avatar: under the pointer a dark veil with a camera and "Change"; while uploading a
/// spinner over it and clicks do nothing.
class ProfileAvatarPicker final : public QAbstractButton {
    Q_OBJECT

public:
    ProfileAvatarPicker(ProviderContainer& container, QWidget* parent = nullptr);
    void setPicture(const QString& name, const QString& avatarUrl, const QString& toneKey);
    void setUploading(bool uploading);
    bool uploading() const { return m_uploading; }
    QString avatarUrl() const { return m_avatarUrl; }
    QSize sizeHint() const override { return {80, 80}; }

    bool showsVeil() const;

protected:
    /// The avatar, veil and spinner are children that paint themselves.
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ProviderContainer& m_container;
    QPointer<UnifiedAvatar> m_avatar;
    QWidget* m_veil = nullptr;
    AvatarUploadingOverlay* m_spinner = nullptr;
    QString m_name;
    QString m_avatarUrl;
    bool m_uploading = false;
    bool m_hovered = false;
};

class EditProfileDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit EditProfileDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~EditProfileDesktop() override;

    QLineEdit* nicknameField() const { return m_nickname; }
    QLineEdit* taglineField() const { return m_tagline; }
    AppButton* saveButton() const { return m_save; }
    ProfileAvatarPicker* avatarPicker() const { return m_avatar; }
    QLabel* displayNameLabel() const { return m_displayName; }
    bool dirty() const;
    bool saving() const { return m_saving; }
    const std::optional<QString>& uploadedAvatarUrl() const { return m_uploadedAvatarUrl; }

    /// What Save and a click on the avatar do.
    QCoro::Task<void> save();
    QCoro::Task<void> changeAvatar();

protected:
    void render() override;

private:
    QCoro::Task<void> loadServerProfile();
    void syncChrome();
    void setSaving(bool saving);

    QLineEdit* m_nickname = nullptr;
    QLineEdit* m_tagline = nullptr;
    AppButton* m_save = nullptr;
    ProfileAvatarPicker* m_avatar = nullptr;
    QLabel* m_displayName = nullptr;
    QLabel* m_imId = nullptr;
    QString m_baselineNickname;
    QString m_baselineTagline;
    std::optional<QString> m_uploadedAvatarUrl;
    bool m_saving = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
