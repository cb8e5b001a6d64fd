/*
 * Lists the bundled packages with their licence counts and opens the texts of one on a page of its
 * own. The list page builds itself in a loading state, reads and groups the licence entries
 * through a worker thread, then builds again with the result. Opening a row pushes a text page,
 * which splits its licences into paragraphs on the thread pool and adds a label for each. Both
 * pages hold an alive flag, since they can be closed while that work is still running.
 */
#include "app/features/settings/presentation/open_source_licenses_page.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

/// A title row with the way back to the previous page of the detail pane.
QWidget* licencesHeader(QWidget* page, const QString& title) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 16, 8);
    // A weak pointer, so the button's handler finds null instead of a dangling page.
    QPointer<QWidget> owner = page;
    auto* back = AppButton::ghost(QStringLiteral("\u2039 ") + activeAppLocalizations().commonBack(), [owner] {
        if (NestedNavigator* navigator = owner ? NestedNavigator::of(owner) : nullptr) navigator->pop();
    });
    back->setObjectName(QStringLiteral("licencesBack"));
    row->addWidget(back);
    row->addWidget(settingsLabel(title, AppTextStyles::titleMedium(), &AppPalette::textPrimary, true), 1);
    return header;
}

// Takes over the new page: without a navigator around the calling widget nobody would own it, so
// it is deleted here.
void pushOnDetail(QWidget* from, QWidget* page) {
    NestedNavigator* navigator = NestedNavigator::of(from);
    if (!navigator) {
        delete page;
        return;
    }
    // The pointers go in as arguments, not captures. A coroutine copies its parameters into its
    // own frame, while captures live in the lambda object, which is gone by the end of this
    // statement.
    fireAndForget(
        [](NestedNavigator* nav, QWidget* next) -> QCoro::Task<void> {
            QCoro::Task<QVariant> pushing = nav->push(next);
            co_await std::move(pushing);
        }(navigator, page),
        QStringLiteral("licences.push"));
}

// Runs on a pool thread, so it must stay with plain text and create no widgets.
QList<QList<LicenseParagraph>> layOutLicences(const QStringList& licenses) {
    QList<QList<LicenseParagraph>> laidOut;
    for (const QString& text : licenses) laidOut.append(licenseParagraphs(text));
    return laidOut;
}

}  // namespace

OpenSourceLicensesPage::OpenSourceLicensesPage(ProviderContainer& container, QString folder, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("openSourceLicensesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Gives the page its loading state first; load() calls build again once the packages are
    // there.
    build();
    fireAndForget(load(std::move(folder)), QStringLiteral("licences.load"));
}

OpenSourceLicensesPage::~OpenSourceLicensesPage() { m_alive.kill(); }

void OpenSourceLicensesPage::changeEvent(QEvent* event) {
    // The labels hold already translated text, so a language change needs a full rebuild. The
    // packages are kept in a member and are not read again.
    if (event->type() == QEvent::LanguageChange) build();
    QWidget::changeEvent(event);
}

QCoro::Task<void> OpenSourceLicensesPage::load(QString folder) {
    const AliveToken alive = m_alive.token();
    QFuture<QList<LicenseEntry>> reading = QtConcurrent::run(&readLicenseRegistry, folder);
    const QList<LicenseEntry> entries = co_await reading;
    // The page may have been closed during the read; its members must not be touched then.
    if (!alive) co_return;
    m_packages = groupLicenses(entries);
    // Has to be cleared before build(), which otherwise shows the waiting text again.
    m_loading = false;
    build();
    // Emitted after the rebuild, so a listener finds the package rows in place.
    Q_EMIT loaded();
}

void OpenSourceLicensesPage::build() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **m_container.read(schedulerProvider);
    const int year = (*m_container.read(clockProvider))->now().date().year();
    QList<QWidget*> rows;
    for (int i = 0; i < m_packages.size(); ++i) {
        // Puts a separator between rows but not before the first: three packages give five
        // widgets.
        if (!rows.isEmpty()) rows.append(new OptionRowSeparator);
        const LicensePackage& package = m_packages[i];
        auto* row = new PanelActionRow(scheduler, package.name, l10n.aboutLicenseCount(package.licenses.size()),
                                       icons::kCode, false, true, [this, i] { openPackage(i); });
        row->setObjectName(QStringLiteral("licencePackage_") + package.name);
        rows.append(row);
    }
    QList<QWidget*> children{new AppIdentityBlock(l10n.aboutCopyright(year)), settingsGap(16)};
    // Three outcomes: the waiting text while loading, a card of packages, or just the identity
    // block when loading found none.
    if (m_loading) {
        QLabel* waiting = settingsLabel(l10n.storageCalculating(), AppTextStyles::bodySmall(), &AppPalette::textSecondary);
        waiting->setObjectName(QStringLiteral("licencesLoading"));
        waiting->setAlignment(Qt::AlignHCenter);
        children.append(waiting);
    } else if (!rows.isEmpty()) {
        children.append(new PanelCard(rows));
    }
    auto* body = new PanelScaffold(licencesHeader(this, l10n.aboutOpenSourceLicenses()), children);
    if (m_body) {
        // Hidden at once because deletion waits for the event loop, and the new body is added
        // right below.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

void OpenSourceLicensesPage::openPackage(int index) {
    if (index < 0 || index >= m_packages.size()) return;
    // The text page receives its package by value, so it does not depend on this list staying as
    // it is.
    pushOnDetail(this, new LicenseTextPage(m_packages[index]));
}

// ---- one package ----

LicenseTextPage::LicenseTextPage(LicensePackage package, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("licenseTextPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(licencesHeader(this, package.name));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    usePanelScrollBar(scroll);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 8, 24, 24);
    m_column->setSpacing(8);
    // The stretch stays last: paragraphs are inserted before it, which keeps short texts at the
    // top instead of spread over the height.
    m_column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    // The coroutine takes the list by value, because the constructor's package is gone by the time
    // the work finishes.
    fireAndForget(prepare(package.licenses), QStringLiteral("licences.prepare"));
}

LicenseTextPage::~LicenseTextPage() { m_alive.kill(); }

QCoro::Task<void> LicenseTextPage::prepare(QStringList licenses) {
    const AliveToken alive = m_alive.token();
    // Long texts are split off the UI thread, behind whatever else the pool has to do.
    QThreadPool* pool = QThreadPool::globalInstance();
    QFuture<QList<QList<LicenseParagraph>>> splitting = QtConcurrent::run(pool, &layOutLicences, licenses);
    const QList<QList<LicenseParagraph>> laidOut = co_await splitting;
    if (!alive) co_return;
    // Next insert position, always ahead of the stretch. For two licences of two and one
    // paragraphs, the labels take 0 and 1, the separator 2 and the last label 3, with the stretch
    // pushed to 4.
    int at = 0;
    for (int i = 0; i < laidOut.size(); ++i) {
        if (i > 0) m_column->insertWidget(at++, new OptionRowSeparator);
        for (const LicenseParagraph& paragraph : laidOut[i]) {
            QLabel* label = settingsLabel(paragraph.text, AppTextStyles::bodySmall(), &AppPalette::textPrimary);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Centred paragraphs ignore the indent; others move in by 16 px per level, so level 2
            // starts at 32 px.
            if (paragraph.centred)
                label->setAlignment(Qt::AlignHCenter);
            else
                label->setContentsMargins(16 * paragraph.indent, 0, 0, 0);
            m_column->insertWidget(at++, label);
        }
    }
}

}  // namespace ostrel
