#pragma once

#include "app/core/services/platform/clipboard_bridge.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QObject;

namespace ostrel {

/// The native main window and the app-nap guard, as App drives them.
class WindowService {
public:
    virtual ~WindowService() = default;
    /// Tells the host that network activity begins (true) or ends (false), so the system does not
    /// suspend the app while the realtime connection is up.
    virtual QCoro::Task<void> setNetworkActivity(bool active) = 0;
    virtual QCoro::Task<void> zoom() = 0;
    virtual QCoro::Task<void> closeKeyWindow() = 0;
    /// The narrow sign-in window.
    virtual QCoro::Task<void> setLoginMode() = 0;
    /// The resizable main window.
    virtual QCoro::Task<void> setMainMode() = 0;
    /// Brings the main window to the front, showing the application when it was hidden.
    virtual QCoro::Task<void> showMainWindow() = 0;
    /// "undo", "redo", "cut", "copy", "paste" or "selectAll", for the focused editor.
    virtual QCoro::Task<void> sendEditAction(QString action) = 0;
    virtual QCoro::Task<void> setDarkTitleBar(bool dark) = 0;
};

/// A finished voice recording.
struct AudioRecordingResult {
    QByteArray bytes;
    /// Whole seconds, at least 1.
    int durationSeconds = 1;
    QString mimeType = QStringLiteral("audio/mp4");
};

/// An image the user picked: its file name and contents.
struct PickedImage {
    QString name;
    QByteArray bytes;
};

/// The clipboard, the voice recorder, the shared audio player and the image picker. Every
/// clipboard, recorder and audio operation turns a failure into a neutral result (false, none, an
/// empty list or "prompt"); only pickImage passes its errors on.
class PlatformService {
public:
    virtual ~PlatformService() = default;
    /// Puts files on the clipboard; true only when the host confirmed it.
    virtual QCoro::Task<bool> writeClipboardFiles(const QStringList& paths) = 0;
    /// The duration of an audio file in milliseconds, read from its local copy within 3 s;
    /// absent when unknown or on failure.
    virtual QCoro::Task<std::optional<qint64>> probeAudioDurationMs(const QString& url) = 0;

    virtual QCoro::Task<bool> writeClipboardImage(QByteArray bytes) = 0;
    virtual QCoro::Task<std::optional<ClipboardImage>> readClipboardImage() = 0;
    virtual QCoro::Task<QStringList> readClipboardFiles() = 0;
    /// The clipboard's plain text: the host's answer, else the application's own clipboard.
    virtual QCoro::Task<std::optional<QString>> readClipboardText() = 0;

    /// "granted", "denied" or "prompt".
    virtual QCoro::Task<QString> checkMicPermission() = 0;
    virtual QCoro::Task<bool> requestMicPermission() = 0;
    /// True when the host started recording into a new file of the private temporary folder.
    virtual QCoro::Task<bool> startRecording() = 0;
    /// The recording's bytes (its file is deleted), or none.
    virtual QCoro::Task<std::optional<AudioRecordingResult>> stopRecording() = 0;
    /// Stops the recorder and deletes the recording's file.
    virtual void cancelRecording() = 0;

    /// Plays one sound on the shared player, stopping the one before; true when it started.
    /// `onComplete` runs once when this sound ends, is stopped or replaced, or fails to start; a
    /// play overtaken before it started never runs it.
    virtual QCoro::Task<bool> playAudio(QString url, std::function<void()> onComplete = {}) = 0;
    virtual void stopAudio() = 0;
    /// Calls `onPosition` with the shared player's position in milliseconds while `context` lives.
    virtual QMetaObject::Connection subscribeAudioPosition(QObject* context, std::function<void(qint64)> onPosition) = 0;

    /// The picked image, or none when the user cancelled; errors reach the caller.
    virtual QCoro::Task<std::optional<PickedImage>> pickImage() = 0;
};

}  // namespace ostrel
