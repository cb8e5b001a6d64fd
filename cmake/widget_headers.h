// Qt Gui and Widgets headers that a large share of the user interface's sources include,
// precompiled for the targets that draw widgets (libApp, the host, the tests).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>
