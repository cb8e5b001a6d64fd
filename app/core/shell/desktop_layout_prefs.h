#pragma once

// The two sizes of the desktop layout the user drags and the next start restores: the chat list
// column's width and the composer's height. A stored value outside the bounds (an older build's,
// or a hand-edited file) is clamped when read.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Preferences;

class DesktopChatListWidth final : public Notifier<double> {
public:
    static inline const QString key = QStringLiteral("desktop.chatListWidth");
    static constexpr double kInitial = 320.0;
    static constexpr double kMin = 240.0;
    static constexpr double kMax = 480.0;

    DesktopChatListWidth(Ref ref, std::shared_ptr<Preferences> preferences);

    /// Clamps `width`; stores it only when that changes the state.
    void set(double width);

private:
    std::shared_ptr<Preferences> m_preferences;
};

/// None: the composer keeps its own default height.
class DesktopInputBarHeight final : public Notifier<std::optional<double>> {
public:
    static inline const QString key = QStringLiteral("desktop.inputBarHeight");
    static constexpr double kMin = 64.0;
    static constexpr double kMax = 300.0;

    DesktopInputBarHeight(Ref ref, std::shared_ptr<Preferences> preferences);

    void set(double height);
    /// Back to the composer's default; the stored value is removed.
    void reset();

private:
    std::shared_ptr<Preferences> m_preferences;
};

extern const NotifierProvider<DesktopChatListWidth> desktopChatListWidthProvider;
extern const NotifierProvider<DesktopInputBarHeight> desktopInputBarHeightProvider;

}  // namespace ostrel
