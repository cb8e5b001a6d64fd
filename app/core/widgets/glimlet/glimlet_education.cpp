/*
 * Fills in the introduction shown in place of Glimlets by handing the growth drawing, localized
 * texts and two icon beats to a shared education block.
 */
#include "app/core/widgets/glimlet/glimlet_education.h"

#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/async_views.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

GlimletGrowthIllustration::GlimletGrowthIllustration(QWidget* parent)
    : ThemedSvgIllustration(QStringLiteral(":/ostrel/brand/glimlet_growth.svg"), 208, parent) {}

GlimletEducation::GlimletEducation(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("glimletEducation"));
    // The texts are looked up once, while the widget is being built, and passed on as values.
    const AppLocalizations& texts = activeAppLocalizations();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The block is the layout's single item; the margins of 0 leave outer spacing to the
    // surrounding page.
    layout->addWidget(new EducationBlock(
        new GlimletGrowthIllustration, texts.glimletEmptySlogan(), texts.glimletIntroDescription(),
        {new EducationBeat(icons::kChatBubbleOutline, texts.glimletEmptyBeatCreateTitle(), texts.glimletEmptyBeatCreateBody()),
         new EducationBeat(icons::kTrendingUp, texts.glimletEmptyBeatGrowTitle(), texts.glimletEmptyBeatGrowBody())}));
}

}  // namespace ostrel
