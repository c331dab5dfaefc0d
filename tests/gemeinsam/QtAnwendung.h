#pragma once

#include <QApplication>

namespace quendira {

// The test program's QApplication: the one already made (by a global test environment) or a
// new one. A new one is never destroyed: the web engine's profile hangs below it and must not
// be torn down during static destruction.
inline QApplication& qtAnwendung() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

}  // namespace quendira
