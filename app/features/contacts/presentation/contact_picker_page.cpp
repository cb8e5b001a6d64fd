/*
 * Lets the user choose from a list of candidates and hands the choice back as the result of the
 * page's modal. The chosen ids are held twice, in m_selected for lookup and in m_order for
 * sequence; toggle changes both, and sync pushes them to the strip, the list and the confirm
 * button. Confirming, or one tap in single-select mode, leads to complete, which pops the page
 * with the entries. SheetContactPicker pushes the page, awaits that result and reduces it to ids.
 */
#include "app/features/contacts/presentation/contact_picker_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/selected_targets_strip.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

namespace {

// Returns every candidate with the id, since an id may occur more than once: with candidates a, b,
// a, a single-select tap on a completes with two entries.
QList<PickerEntry> candidatesWithId(const QList<PickerEntry>& candidates, const QString& id) {
    QList<PickerEntry> matching;
    for (const PickerEntry& entry : candidates) {
        if (entry.id == id) matching.append(entry);
    }
    return matching;
}

}  // namespace

ContactPickerPage::ContactPickerPage(ProviderContainer& container, ContactPickerOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("contactPickerPage"));
    // An empty id counts as no initial choice. In this mode toggle completes without reading the
    // set, so the initial id affects what is displayed and not what is returned.
    if (m_options.singleSelect && m_options.initialSelectedId && !m_options.initialSelectedId->isEmpty()) {
        m_selected.insert(*m_options.initialSelectedId);
        m_order.append(*m_options.initialSelectedId);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_strip = new SelectedTargetsStrip(m_container, [this](const QString& id) { toggle(id); }, this);
    column->addWidget(m_strip);

    FriendMultiPickerOptions body;
    body.entries = m_options.candidates;
    body.selectedIds = m_selected;
    body.onToggle = [this](const QString& id) { toggle(id); };
    body.headerText = m_options.singleSelect
                          ? m_options.sectionLabel
                          : std::optional<QString>(m_options.sectionLabel.value_or(
                                activeAppLocalizations().contactsTabTitle()));
    body.searchHint = m_options.searchHint;
    body.rowOptions.singleSelect = m_options.singleSelect;
    m_body = new FriendMultiPickerBody(m_container, std::move(body), this);
    column->addWidget(m_body, 1);
    // No confirm button exists yet, so this call fills the strip and the list; placeChrome calls
    // sync again once it has made its button.
    sync();
}

// The number counts distinct ids, not entries: with candidates a, b, a and a chosen, the label
// ends in "(1)" although confirm returns both entries of a.
QString ContactPickerPage::confirmLabel() const {
    const QString ok = activeAppLocalizations().commonOk();
    if (m_selected.isEmpty()) return ok;
    return ok + QStringLiteral(" (") + QString::number(m_selected.size()) + QLatin1Char(')');
}

AppButton* ContactPickerPage::footerConfirm() const { return m_footerConfirm; }

AppBarTextAction* ContactPickerPage::barConfirm() const { return m_barConfirm; }

// The bar or footer is placed once, but the sheet's title is set at each show, so a page that is
// shown again puts its own title back.
void ContactPickerPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeChrome();
    if (m_inSheet) {
        const std::shared_ptr<DesktopModalScopeLookup> lookup = *m_container.read(desktopModalScopeLookupProvider);
        if (DesktopModalScope* scope = lookup ? lookup->of(this) : nullptr) scope->setTitle(m_options.title);
    }
}

// Waits for the first show because the lookup needs the page in its place: SheetContactPicker
// constructs it without a parent, when no enclosing sheet could be found.
void ContactPickerPage::placeChrome() {
    if (m_chromePlaced) return;
    m_chromePlaced = true;
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *m_container.read(desktopModalScopeLookupProvider);
    m_inSheet = lookup && lookup->of(this);
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (m_inSheet) {
        // A single pick completes on the tap and needs no footer. Skipping sync is fine here, as
        // the constructor's call has already filled the strip and the list.
        if (m_options.singleSelect) return;
        m_footerConfirm = AppButton::primary(confirmLabel(), nullptr, {.size = AppButtonSize::medium});
        m_footer = new DesktopModalFooter({}, m_footerConfirm, this);
        column->addWidget(m_footer);
    } else {
        const AppLocalizations& texts = activeAppLocalizations();
        FrostedAppBar::Options bar;
        bar.leading = new AppBackButton(icons::kArrowBackIosNew, nullptr, texts.commonBack(), &m_container);
        bar.centerTitle = true;
        if (!m_options.singleSelect) {
            m_barConfirm = new AppBarTextAction(confirmLabel(), nullptr);
            bar.actions.append(m_barConfirm);
        }
        m_appBar = new FrostedAppBar(m_options.title, std::move(bar), this);
        // Index 0 puts the bar above the strip, which the constructor added first; the footer of a
        // sheet is appended below the list instead.
        column->insertWidget(0, m_appBar);
    }
    // The confirm button was made without an action; this gives it one if something is already
    // chosen.
    sync();
}

void ContactPickerPage::toggle(const QString& id) {
    if (m_options.singleSelect) {
        complete(candidatesWithId(m_options.candidates, id));
        return;
    }
    // remove reports whether the id was present, so one call both tests and deselects. An id
    // chosen again goes to the end of the order: choosing a, then b, dropping a and choosing it
    // again gives b, a.
    if (m_selected.remove(id)) {
        m_order.removeAll(id);
    } else {
        m_selected.insert(id);
        m_order.append(id);
    }
    sync();
}

// Walks the candidates rather than m_order, so choosing c and then a from a, b, c completes with
// a, c.
void ContactPickerPage::confirm() {
    if (m_selected.isEmpty()) return;
    QList<PickerEntry> chosen;
    for (const PickerEntry& entry : m_options.candidates) {
        if (m_selected.contains(entry.id)) chosen.append(entry);
    }
    complete(chosen);
}

// The variant must hold exactly a list of PickerEntry, because SheetContactPicker::run compares
// the type to recognise a choice.
void ContactPickerPage::complete(const QList<PickerEntry>& chosen) {
    popModalResult(m_container, this, QVariant::fromValue(chosen));
}

void ContactPickerPage::sync() {
    QList<PickerEntry> strip;
    for (const QString& id : m_order) {
        // Each chosen id once, as its first candidate.
        const QList<PickerEntry> matching = candidatesWithId(m_options.candidates, id);
        // A chosen id without a candidate, which initialSelectedId can be, is left out of the
        // strip but stays in m_selected.
        if (!matching.isEmpty()) strip.append(matching.first());
    }
    m_strip->setEntries(strip);
    m_body->setSelectedIds(m_selected);
    // Stays an empty function while nothing is chosen, so the confirm button then has no action to
    // run.
    std::function<void()> onConfirm;
    if (!m_selected.isEmpty()) onConfirm = [this] { confirm(); };
    if (m_footerConfirm) {
        m_footerConfirm->setText(confirmLabel());
        m_footerConfirm->setOnPressed(onConfirm);
    }
    if (m_barConfirm) {
        m_barConfirm->setText(confirmLabel());
        m_barConfirm->setOnPressed(onConfirm);
    }
}

// ---- the picker service -------------------------------------------------------------------------

namespace {

class SheetContactPicker final : public ContactPicker {
public:
    explicit SheetContactPicker(ProviderContainer& container) : m_container(container) {}

    QCoro::Task<std::optional<QStringList>> pick(PageContext page, const QList<PickerEntry>& entries,
                                                 const QString& title, const QString& sectionTitle,
                                                 const QString& searchHint, bool singlePick) override {
        ContactPickerOptions options;
        options.candidates = entries;
        options.title = title;
        options.sectionLabel = sectionTitle.isEmpty() ? std::nullopt : std::optional<QString>(sectionTitle);
        options.searchHint = searchHint;
        options.singleSelect = singlePick;
        // run takes its arguments by value, so the task does not depend on the references passed
        // to pick, which may be gone before the user has chosen.
        return run(&m_container, std::move(page), std::move(options));
    }

private:
    static QCoro::Task<std::optional<QStringList>> run(ProviderContainer* container, PageContext page,
                                                       ContactPickerOptions options) {
        const QString title = options.title;
        auto* picker = new ContactPickerPage(*container, std::move(options));
        auto pushing = pushModalSubPage(*container, page, picker, title);
        const QVariant result = co_await std::move(pushing);
        // Any result of another type means that nothing was picked, and the caller gets nullopt
        // rather than an empty list.
        if (result.metaType() != QMetaType::fromType<QList<PickerEntry>>()) co_return std::nullopt;
        QStringList ids;
        for (const PickerEntry& entry : result.value<QList<PickerEntry>>()) ids.append(entry.id);
        co_return ids;
    }

    ProviderContainer& m_container;
};

}  // namespace

// The picker keeps a reference to the container, so the container must outlive it.
std::shared_ptr<ContactPicker> makeContactPicker(ProviderContainer& container) {
    return std::make_shared<SheetContactPicker>(container);
}

}  // namespace ostrel
