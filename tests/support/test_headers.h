#pragma once

// What most test batches include besides the common and widget headers (third-party only, as
// there), precompiled once in the test support library and reused by every test executable.
// QtTest stays out: few batches use it, and its cost at the end of each unit would fall on all.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test unit must see the same printers for Qt values, or GoogleTest's printer templates
// would differ between units.
#include "tests/support/qt_printers.h"
