/*
 * Defines the provider with an empty forwarder as its initial value, which tests as false.
 */
#include "app/core/services/files/local_file_forwarder.h"

namespace ostrel {

const Provider<LocalFileForwarder> localFileForwarderProvider{QStringLiteral("localFileForwarderProvider"),
                                                              [](Ref&) { return LocalFileForwarder(); }};

}  // namespace ostrel
