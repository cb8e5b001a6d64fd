#pragma once

// The twelve bars of a voice message, filling from the left with the playback position.
#include "app/framework/widgets/motion.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <optional>

class QPainter;

namespace ostrel {

class VoiceWaveform : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 12;

    /// How many bars are lit for `progress` (0 to 1): none without progress, else at least one.
    static std::optional<int> activeBarCount(std::optional<double> progress);
    /// Whether bar `index` is lit: by the progress when there is one, else all bars while playing.
    static bool isBarActive(int index, bool playing, std::optional<double> progress);
    static qreal barHeight(int index);
    static QColor activeColour();
    static QColor idleColour();
    /// The bars in `box`, each in its colour, centred vertically.
    static void paintBars(QPainter& painter, const QRectF& box, const std::array<QColor, kBars>& colours);

    explicit VoiceWaveform(QWidget* parent = nullptr);

    void setState(bool playing, std::optional<double> progress);
    bool playing() const { return m_playing; }
    std::optional<double> progress() const { return m_progress; }
    /// The bar colour tweens, for tests to step.
    motion::Tween& barTween(int index) { return *m_tweens[index]; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retarget(bool animate);

    bool m_playing = false;
    std::optional<double> m_progress;
    std::array<motion::Tween*, kBars> m_tweens{};
};

}  // namespace ostrel
