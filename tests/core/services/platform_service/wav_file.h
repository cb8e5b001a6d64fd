#pragma once

#include "app/core/services/platform/audio_duration_probe.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>

namespace ostrel::test {

/// A mono 16-bit PCM WAV file of `seconds` of a 440 Hz tone.
inline QByteArray wavFile(double seconds, int sampleRate = 8000) {
    const int samples = int(seconds * sampleRate);
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / sampleRate)), pcm.data() + 2 * i);
    const auto u32 = [](quint32 v) {
        QByteArray b(4, Qt::Uninitialized);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto u16 = [](quint16 v) {
        QByteArray b(2, Qt::Uninitialized);
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray wav = "RIFF" + u32(36 + pcm.size()) + "WAVE";
    wav += "fmt " + u32(16) + u16(1) + u16(1) + u32(sampleRate) + u32(sampleRate * 2) + u16(2) + u16(16);
    wav += "data" + u32(pcm.size()) + pcm;
    return wav;
}

/// Lets the media framework start once per process on the probe thread, with a bound far beyond
/// what that start (a plugin scan) takes on a fresh, busy machine. The tests that call it measure
/// reading durations, each within the product's own bound, not the framework's first start.
inline void warmUpAudioProbe() {
    static bool warm = false;
    if (warm) return;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("warm-up.wav")));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(wavFile(0.2));
    file.close();
    (void)runTask(probeAudioFileDurationMs(file.fileName(), std::make_shared<QtScheduler>(), std::chrono::seconds(60)),
                  std::chrono::seconds(70));
    warm = true;
}

}  // namespace ostrel::test
