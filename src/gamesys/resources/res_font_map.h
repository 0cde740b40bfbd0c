// The font resource type: a compiled font_map file becomes a render font map
// holding its material.
#ifndef TN_GAMESYS_RES_FONT_MAP_H
#define TN_GAMESYS_RES_FONT_MAP_H

#include "render/font_renderer.h"
#include "render/font_tdf.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResFontMapPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResFontMapCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResFontMapDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResFontMapRecreate(const tnResource::RecreateCallbackParams* params);

    // Builds a new font map, or refills font_map, from the message, which it
    // always frees. Parameters the font map refuses answer RESULT_FORMAT_ERROR
    // with the material given back.
    tnResource::Result BuildFontMap(tnResource::HFactory factory, tnRender::RenderContext* render_context,
                                    tnRenderTDF::FontMap* message, tnRender::FontMap* font_map, const char* path,
                                    tnRender::FontMap** out_font_map);
}

#endif
