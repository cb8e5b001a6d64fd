/*
 * Hands the arguments and version string to runHostApplication, whose result becomes the exit
 * code.
 */
#include "host/host_start.h"

int main(int argc, char** argv) {
    return ostrel::host::runHostApplication(argc, argv, {.version = QStringLiteral(OSTREL_VERSION)});
}
