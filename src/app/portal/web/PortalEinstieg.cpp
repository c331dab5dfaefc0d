#include "app/portal/web/PortalEinstieg.h"

#include "app/portal/web/PortalView.h"
#include "app/portal/web/PortalWeb.h"

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QOpenGLContext>

extern "C" Q_DECL_EXPORT QWidget* quendira_portalFenster(quendira::PortalQuelle* quelle) {
    // Loaded after the application object, the engine has missed the set-up it does before it:
    // the OpenGL context that the page's renderer shares with the window is made now, once.
    // Without it the engine crashes on its first page.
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
