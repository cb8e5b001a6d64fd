#pragma once

// The appearance, chat colours, notification and language sections. Each control reads and writes
// one device preference; the app's appearance and the notification services follow the stored
// values, so a change shows in every open window at once.
#include "app/core/providers/locale_pref.h"
#include "app/core/services/notifications/notification_services.h"
#include "app/core/theme/chat_scheme_seeds.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>

namespace ostrel {

class PanelToggleRow;
class SelectableOptionRow;

/// The seeds "Custom" starts from when the scheme has none yet.
ChatSchemeSeeds defaultCustomChatSeeds();

class AppearanceSettingsDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit AppearanceSettingsDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    /// Opens the chat colours page in the window's detail pane.
    void openChatColors();

protected:
    void render() override;

private:
    QPointer<QWidget> m_body;
};

class ChatColorSchemeSettingsDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit ChatColorSchemeSettingsDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    /// What a preset chip does; "custom" seeds the custom scheme.
    void choose(const QString& id);
    /// What a swatch dot does.
    void applySwatch(ChatSchemeRole role, int index);
    /// The rows of the custom roles, present only while the scheme is custom.
    QWidget* customRoles() const { return m_roles; }

protected:
    void render() override;

private:
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_roles;
};

class NotificationSettingsDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    static inline const QString desktopKey = QStringLiteral("notif_desktop_enabled");
    static inline const QString soundKey = QStringLiteral("notif_sound_enabled");

    explicit NotificationSettingsDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    bool desktopOn() const { return m_desktop; }
    bool soundOn() const { return m_sound; }
    void setDesktop(bool on);
    void setSound(bool on);
    /// What a tone row does: store it and play it once.
    void chooseTone(NotificationTone tone);
    /// The tone rows in order, for tests.
    QList<SelectableOptionRow*> toneRows() const { return m_toneRows; }

protected:
    void render() override;

private:
    bool m_desktop = true;
    bool m_sound = true;
    QList<SelectableOptionRow*> m_toneRows;
    QPointer<QWidget> m_body;
};

class LanguageSettingsDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit LanguageSettingsDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    /// What a row does: apply locally, then tell the service without waiting.
    void choose(LocalePref pref);

protected:
    void render() override;

private:
    QPointer<QWidget> m_body;
};

}  // namespace ostrel
