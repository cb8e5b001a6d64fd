#pragma once

class QWidget;

namespace ostrel {

class MethodChannelBus;

/// The entry of libApp, called once by the host after it created the application, the main window
/// with its engine view and the channel bus. Installs the application's root widget into
/// `engineView`; from then on the host and libApp talk only through `bus`.
void runApp(QWidget* engineView, MethodChannelBus* bus);

}  // namespace ostrel
