/*
 * Shows the About section, building a new body on each render while the version and addresses are
 * read once in the constructor and reused. Rows pass their address to one link opener, which asks
 * the launch gate before the system and warns when the link does not open. The version chip copies
 * its label through a coroutine that acknowledges the copy only while the page still exists.
 */
#include "app/features/settings/presentation/about_desktop.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/utils/legal_doc.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/settings/presentation/open_source_licenses_page.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/features/viewer/logic/external_launch_gate.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The page comes in as a guarded pointer because the copy may finish after it has closed. The
// acknowledgement acts on the page's chip, so it runs only when the copy succeeded and the page is
// still there.
QCoro::Task<void> copyVersion(ProviderContainer* container, QPointer<QWidget> context, QString text,
                              std::function<void()> acknowledge) {
    QCoro::Task<bool> copying = copyTextResiliently(*container, context, std::move(text));
    const bool copied = co_await std::move(copying);
    if (copied && context) acknowledge();
}

}  // namespace

AboutInfo readAboutInfo(ProviderContainer& container) {
    AboutInfo info;
    const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    info.version = parts.mid(0, 3).join(QLatin1Char('.'));
    // Everything after the third number counts as the build: "0.1.0.417.2" gives "417.2". A short
    // version such as "1.2" stays whole above and leaves this empty.
    info.buildNumber = parts.mid(3).join(QLatin1Char('.')).trimmed();
    info.website = container.read(serviceEndpointsProvider)->websiteOrigin();
    // An unset variable gives an empty string, and openLink() replaces an empty address with the
    // website, so the source row then opens that.
    info.source = qEnvironmentVariable("OSTREL_SOURCE_URL").trimmed();
    return info;
}

QString aboutVersionLabel(const AboutInfo& info) {
    return QStringLiteral("v") + info.version + QStringLiteral(" (build ") +
           (info.buildNumber.isEmpty() ? QStringLiteral("?") : info.buildNumber) + QLatin1Char(')');
}

// The layout stays empty here; render() adds the body and later replaces it.
AboutDesktop::AboutDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_info(readAboutInfo(container)) {
    setObjectName(QStringLiteral("aboutDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AboutDesktop::openLink(const QString& address) {
    const QUrl url(address.isEmpty() ? m_info.website : address);
    // The gate comes first in the condition, so an address it does not clear is not handed to the
    // system at all. A refusal by either ends in the same warning.
    const bool opened = externalLaunchGateFor(url) == ExternalLaunchGate::launch && QDesktopServices::openUrl(url);
    if (!opened)
        showPageSnack(container(), PageContext{this, this}, activeAppLocalizations().aboutCannotOpenLink(),
                      AppSnackType::warning);
}

void AboutDesktop::openLicences() {
    pushSettingsPage(
        this, [this] { return new OpenSourceLicensesPage(container()); }, QStringLiteral("about.licences"));
}

void AboutDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    Scheduler& scheduler = **container().read(schedulerProvider);
    // Watched, not just read, so that a change of language rebuilds the texts and the legal links
    // made from it below.
    const QLocale locale = watch(localeProvider).locale();
    const SettingsPaneBuilder updateLink = *watch(updateCheckLinkBuilderProvider);
    ProviderContainer* owner = &container();

    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 24, 0, 8);
    column->setSpacing(8);
    column->addWidget(new AppBrandIcon(72), 0, Qt::AlignHCenter);
    QLabel* name = settingsLabel(QStringLiteral("Ostrel"), AppTextStyles::titleLarge(), &AppPalette::textPrimary, true);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    QLabel* tagline = settingsLabel(l10n.aboutTagline(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
    tagline->setAlignment(Qt::AlignHCenter);
    column->addWidget(tagline);
    const QString version = aboutVersionLabel(m_info);
    // The builder serves both states of the chip: the plain version, and the version with a tick
    // in front once the copy has been acknowledged. The trigger it receives is what copyVersion()
    // calls on success, so a failed copy leaves the label as it was.
    auto* chip = new AckSwap(scheduler, [owner, version, this](bool copied, std::function<void()> trigger) -> QWidget* {
        const auto copy = [owner, version, trigger, this] {
            fireAndForget(copyVersion(owner, this, version, trigger), QStringLiteral("about.copyVersion"));
        };
        auto* button = AppButton::tonal(copied ? QStringLiteral("\u2713 ") + version : version, copy);
        button->setObjectName(QStringLiteral("aboutVersionChip"));
        // With this policy a right click emits the signal connected below, so it copies the
        // version just as a normal click does.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(button, &QWidget::customContextMenuRequested, button, [copy](const QPoint&) { copy(); });
        return button;
    });
    column->addWidget(chip, 0, Qt::AlignHCenter);
    // The link needs both an installed builder and a widget from it; a null from either simply
    // leaves the place out.
    if (updateLink) {
        if (QWidget* link = updateLink(*owner, nullptr)) column->addWidget(link, 0, Qt::AlignHCenter);
    }

    // AnyScript names no particular script, so it becomes an empty code. Chinese in simplified
    // characters gives "zh" and "Hans".
    const QString script = locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
    const QString language = QLocale::languageToCode(locale.language());
    // Capturing by reference works because this is called only while render() runs. The row
    // outlives that, so its click handler keeps its own copy of the address.
    const auto legalRow = [&](const QString& title, LegalDoc doc, const char* objectName) {
        const QString url = legalDocUrl(doc, language, script, m_info.website);
        auto* row = new PanelActionRow(scheduler, title, QString(), icons::kDescription, false, true,
                                       [this, url] { openLink(url); });
        row->setObjectName(QLatin1String(objectName));
        return row;
    };
    auto* licences = new PanelActionRow(scheduler, l10n.aboutOpenSourceLicenses(), QString(), icons::kCode, false,
                                        true, [this] { openLicences(); });
    licences->setObjectName(QStringLiteral("aboutLicencesRow"));
    auto* website = new PanelActionRow(scheduler, l10n.aboutWebsite(), QString(), icons::kOpenInNew, false, true,
                                       [this] { openLink(m_info.website); });
    website->setObjectName(QStringLiteral("aboutWebsiteRow"));
    auto* source = new PanelActionRow(scheduler, QStringLiteral("GitHub"), QString(), icons::kCode, false, true,
                                      [this] { openLink(m_info.source); });
    source->setObjectName(QStringLiteral("aboutSourceRow"));

    // The year comes from the provided clock at each render, so an open page shows a new year only
    // after it renders again.
    const int year = (*container().read(clockProvider))->now().date().year();
    QLabel* copyright = settingsLabel(l10n.aboutCopyright(year), AppTextStyles::bodySmall(), &AppPalette::textTertiary);
    copyright->setAlignment(Qt::AlignHCenter);
    copyright->setObjectName(QStringLiteral("aboutCopyright"));

    auto* body = new PanelScaffold(
        new PanelHeader(l10n.settingsAbout()),
        {header, settingsGap(12),
         new PanelCard({legalRow(l10n.aboutTos(), LegalDoc::terms, "aboutTermsRow"), new OptionRowSeparator,
                        legalRow(l10n.aboutAgentConduct(), LegalDoc::agentTerms, "aboutAgentTermsRow"),
                        new OptionRowSeparator,
                        legalRow(l10n.authPrivacyPolicy(), LegalDoc::privacy, "aboutPrivacyRow"),
                        new OptionRowSeparator, licences, new OptionRowSeparator, website, new OptionRowSeparator,
                        source}),
         settingsGap(20), copyright});
    // The old body is hidden at once so that it does not show beside the new one. Deleting it
    // later keeps it alive until control returns to the event loop, in case one of its own widgets
    // led to this render.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    // Adding the body to the layout also makes it a child of this page, which then owns it.
    layout()->addWidget(body);
}

}  // namespace ostrel
