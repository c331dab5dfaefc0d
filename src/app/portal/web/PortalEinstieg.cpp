#include "app/portal/web/PortalEinstieg.h"

#include "app/portal/web/PortalView.h"
#include "app/portal/web/PortalWeb.h"

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QOpenGLContext>
#include <QQuickWindow>

extern "C" Q_DECL_EXPORT QWidget* quendira_portalFenster(quendira::PortalQuelle* quelle) {
    // Before the engine starts, once: the page is drawn by the processor and handed to the
    // window as a picture, as the window itself is drawn (PortalRahmen.h). A page drawn with
    // OpenGL would make Qt destroy the window on screen and make a new one for it.
    static const bool ohneOpenGl = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu");
        return true;
    }();
    (void)ohneOpenGl;
    // Loaded after the application object, the engine has missed the set-up it does before it:
    // the OpenGL context that it shares with its windows is made now, once. Without it the
    // engine crashes on its first page, also when it draws without OpenGL.
    if (!QOpenGLContext::globalShareContext()) QtWebEngineQuick::initialize();
    // Closed, it goes: opened again, it gets a new controller and loads the current target.
    auto* view = new quendira::PortalView(quelle);
    view->setAttribute(Qt::WA_DeleteOnClose);
    return view;
}

extern "C" Q_DECL_EXPORT void quendira_portalSitzungBeenden() {
    quendira::PortalWeb::sitzungBeenden();
}

extern "C" Q_DECL_EXPORT int quendira_portalDownloads() {
    return quendira::PortalWeb::laufendeDownloads();
}
