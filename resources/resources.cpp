#include "resources/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace; calling it also keeps
// the bundles' objects in the link when they come from a static library.
static void initBundles()
{
    Q_INIT_RESOURCE(res);
    Q_INIT_RESOURCE(calib);
}

void vvInitResources()
{
    static const bool done = [] {
        initBundles();
        return true;
    }();
    (void)done;
}
