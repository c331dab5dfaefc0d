#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QProcess;

namespace quendira {

// Every program that the program or its portal's process starts (the browser's and the file
// manager's opener, a settings program, the portal's process itself) gets standard input, output
// and error and nothing else. The portal's process holds the web engine's sockets, shared memory
// and the profile's open databases; a child that inherits them keeps engine processes alive for
// as long as it runs and can read and write what they hold. Qt's own starters close nothing.
// The kit's runner (Lauf) does the same for the helper programs.

// Marks every descriptor from 3 on close-on-exec; for the child between fork and exec
// (async-signal-safe). Descriptors the child must keep are made inheritable again after it.
void nurStandardkanaele();

// Makes `prozess` start its program that way; `danach` runs in the child after it (for a
// descriptor that the child is meant to have).
void nurStandardkanaele(QProcess& prozess, std::function<void()> danach = {});

// Starts a program that runs on by itself (it is never waited for); false when it cannot start.
bool losgeloestStarten(const QString& programm, const QStringList& argumente);

// From now on QDesktopServices opens web and file addresses through the desktop's opener as
// `desktopBrowser` starts it, also where Qt opens them itself (a label's links): Qt's own way
// starts the opener with all of this process's descriptors.
void desktopOeffnerEinrichten();

// Hands an address to the desktop's opener (xdg-open). Qt's own opener reports success as
// soon as that program starts, also when it then finds no browser; its exit code tells.
// `misslungen` runs on the main thread when nothing was opened.
void desktopBrowser(const std::string& adresse, std::function<void(const std::string& grund)> misslungen,
                    const QString& oeffner = QStringLiteral("xdg-open"));

// Shows the file selected in the desktop's file manager, else opens its folder.
void imDateimanagerZeigen(const QString& pfad);

}  // namespace quendira
