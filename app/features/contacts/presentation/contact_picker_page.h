#pragma once

// A searchable pick list of people and chats with a strip of the chosen ones and a counted OK.
// Forwarding opens it to choose targets; it can also pick a single entry, which completes at
// once. It completes its sheet (or page) with the chosen PickerEntry list, in the candidates'
// order; dismissed otherwise, it yields nothing.
#include "app/core/models/picker_entry.h"
#include "app/features/contacts/logic/contacts_services.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

namespace ostrel {

class AppBarTextAction;
class AppButton;
class DesktopModalFooter;
class FriendMultiPickerBody;
class FrostedAppBar;
class ProviderContainer;
class SelectedTargetsStrip;

struct ContactPickerOptions {
    QList<PickerEntry> candidates;
    /// The app bar's title on its own, the sheet's title inside one.
    QString title;
    /// The body's header band; in multi-select mode "Contacts" when absent.
    std::optional<QString> sectionLabel;
    QString searchHint;
    bool singleSelect = false;
    /// Single-select mode only: shown as chosen from the start.
    std::optional<QString> initialSelectedId;
};

class ContactPickerPage final : public QWidget {
    Q_OBJECT

public:
    ContactPickerPage(ProviderContainer& container, ContactPickerOptions options, QWidget* parent = nullptr);

    const QSet<QString>& selectedIds() const { return m_selected; }
    /// The chosen ids in the order they were chosen.
    const QStringList& chosenOrder() const { return m_order; }
    /// "OK", or "OK (n)" with n chosen.
    QString confirmLabel() const;

    FriendMultiPickerBody* body() const { return m_body; }
    SelectedTargetsStrip* strip() const { return m_strip; }
    /// Inside a sheet, multi-select mode: the footer's button; otherwise null.
    AppButton* footerConfirm() const;
    /// On its own, multi-select mode: the app bar's action; otherwise null.
    AppBarTextAction* barConfirm() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void toggle(const QString& id);
    void confirm();
    void complete(const QList<PickerEntry>& chosen);
    void sync();
    void placeChrome();

    ProviderContainer& m_container;
    ContactPickerOptions m_options;
    QSet<QString> m_selected;
    QStringList m_order;
    bool m_chromePlaced = false;
    bool m_inSheet = false;
    FriendMultiPickerBody* m_body = nullptr;
    SelectedTargetsStrip* m_strip = nullptr;
    FrostedAppBar* m_appBar = nullptr;
    AppBarTextAction* m_barConfirm = nullptr;
    DesktopModalFooter* m_footer = nullptr;
    AppButton* m_footerConfirm = nullptr;
};

/// The picker page opened over the caller's page: inside its sheet when it has one, else in a new
/// sheet.
std::shared_ptr<ContactPicker> makeContactPicker(ProviderContainer& container);

}  // namespace ostrel
