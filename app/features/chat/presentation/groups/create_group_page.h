#pragma once

// The desktop page that creates a group chat: an optional name and the friends to invite. It runs
// in the "+" menu's modal sheet; on success the sheet closes and the new group opens.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QLineEdit;

namespace ostrel {

class AppButton;
class AppLocalizations;
class AsyncValueViewBase;
class FriendMultiPickerBody;

/// The default name of a group created with a blank name: "Group-" and four characters drawn
/// from an alphabet without look-alikes (no I, O, 0 or 1).
QString randomGroupTitle(const AppLocalizations& texts);
inline constexpr char kGroupTitleAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

class CreateGroupPageDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit CreateGroupPageDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    AppButton* createButton() const { return m_create; }
    FriendMultiPickerBody* picker() const;
    /// The chosen friend ids in the order they were chosen.
    const QStringList& selected() const { return m_selected; }
    bool busy() const { return m_busy; }

    void toggle(const QString& friendId);
    /// Creates the group; nothing while a creation runs.
    void create();

protected:
    void render() override;
    void showEvent(QShowEvent* event) override;

private:
    friend class CreateGroupRun;

    void sync();
    void finish();

    QLineEdit* m_name;
    AppButton* m_create;
    QWidget* m_body;
    QPointer<FriendMultiPickerBody> m_picker;
    QPointer<QWidget> m_placeholder;
    QStringList m_selected;
    bool m_busy = false;
    bool m_focusRequested = false;
};

}  // namespace ostrel
