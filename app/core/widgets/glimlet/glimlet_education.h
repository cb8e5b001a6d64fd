#pragma once

// What the user reads where they have no Glimlets yet: our growth drawing, the slogan, one line
// of explanation and two beats.
#include "app/core/widgets/brand_widgets.h"

#include <QWidget>

namespace ostrel {

/// Tiles growing step by step, drawn 208 wide.
class GlimletGrowthIllustration final : public ThemedSvgIllustration {
    Q_OBJECT
public:
    explicit GlimletGrowthIllustration(QWidget* parent = nullptr);
};

class GlimletEducation final : public QWidget {
    Q_OBJECT
public:
    explicit GlimletEducation(QWidget* parent = nullptr);
};

}  // namespace ostrel
