// The records of the GUI component that the GUI resources walk: a GUI world
// per collection with its components, each holding its scene.
#ifndef TN_GAMESYS_COMP_GUI_H
#define TN_GAMESYS_COMP_GUI_H

#include <tnsdk/tlib/array.h>

#include "gui/gui.h"

namespace tnGameSystem
{
    struct GuiSceneResource;

    struct GuiComponent
    {
        GuiSceneResource* m_Resource;
        tnGui::Scene*     m_Scene;
    };

    struct GuiWorld
    {
        tnArray<GuiComponent*> m_Components;
    };
}

#endif
