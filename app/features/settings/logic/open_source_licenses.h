#pragma once

// The licences of the packages the app is built from, as the build collected them: an index of
// package names in the order the build lists them, and one text per package.
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {

struct LicenseEntry {
    QString package;
    QString text;
};

struct LicensePackage {
    QString name;
    /// Every licence text of the package, in the registry's order.
    QStringList licenses;
};

/// The entries grouped by package: the registry's first package on top, the others by name,
/// ignoring letter case.
QList<LicensePackage> groupLicenses(const QList<LicenseEntry>& entries);

/// The registry under `folder` ("index.txt" with one package per line, a file per package).
/// Reads files: run it on a worker thread.
QList<LicenseEntry> readLicenseRegistry(const QString& folder = QStringLiteral(":/ostrel/licenses"));

struct LicenseParagraph {
    QString text;
    int indent = 0;
    bool centred = false;
};

/// A licence text as paragraphs: split at blank lines (and at a lone "." of a Debian copyright
/// file); an indented paragraph is indented one level per two leading spaces, up to three, and a
/// paragraph set far in on every line is a centred heading.
QList<LicenseParagraph> licenseParagraphs(const QString& text);

}  // namespace ostrel
