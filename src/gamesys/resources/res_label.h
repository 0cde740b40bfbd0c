// The label resource type: a label description with its material and font.
#ifndef TN_GAMESYS_RES_LABEL_H
#define TN_GAMESYS_RES_LABEL_H

#include "gamesys/label_tdf.h"
#include "render/font_renderer.h"
#include "render/render.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct LabelResource
    {
        tnGameSystemTDF::LabelDesc* m_Desc;
        tnRender::Material*         m_Material;
        tnRender::FontMap*          m_FontMap;
    };

    tnResource::Result ResLabelPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResLabelCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResLabelDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResLabelRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires the world-space material, then the font, of the record's
    // message; on failure the caller gives back what the record holds.
    tnResource::Result AcquireLabelResources(tnResource::HFactory factory, LabelResource* resource);
}

#endif
