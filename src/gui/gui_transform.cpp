// Node transforms: adjustment of positions from the reference resolution to
// the window, the lazy local transform, world transforms with size and pivot,
// picking, and the scene's layouts.
#include "gui/gui.h"

#include <math.h>

#include <tnsdk/tlib/transform.h>
#include "gui/gui_private.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    // Window size over scene size on each axis. A 640 x 480 scene in a 1280 x 720 window gives (2,
    // 1.5), the numbers used in the examples below.
    tnVMath::Vector4 GetReferenceScale(Scene* scene)
    {
        const Context* context = scene->m_Context;
        return tnVMath::Vector4((float)context->m_PhysicalWidth / (float)scene->m_Width,
                                (float)context->m_PhysicalHeight / (float)scene->m_Height, 1.0f, 1.0f);
    }

    // Turns the two axis scales into the node's own. For (2, 1.5), fit takes 1.5 on both axes so
    // the whole scene shows, zoom takes 2 so the window is covered, and the default stretches each
    // axis by its own scale.
    tnVMath::Vector4 ApplyAdjustMode(const InternalNode* n, const tnVMath::Vector4& reference_scale)
    {
        const float sx = reference_scale.getX();
        const float sy = reference_scale.getY();
        switch (GetStateBits(n->m_State, STATE_ADJUST_MODE_SHIFT, STATE_ADJUST_MODE_BITS))
        {
            case ADJUST_MODE_FIT:
            {
                const float s = fminf(sx, sy);
                return tnVMath::Vector4(s, s, 1.0f, 1.0f);
            }
            case ADJUST_MODE_ZOOM:
            {
                const float s = fmaxf(sx, sy);
                return tnVMath::Vector4(s, s, 1.0f, 1.0f);
            }
            default:
                return tnVMath::Vector4(sx, sy, 1.0f, 1.0f);
        }
    }

    static void AdjustPosition(Scene* scene, const InternalNode* n, const tnVMath::Vector4& reference_scale,
                               tnVMath::Vector4* position, tnVMath::Vector4* adjust_scale)
    {
        const bool has_parent = n->m_ParentIndex != INVALID_INDEX;
        // With the root as reference, children get the adjustment through their parent's world
        // transform. Applying it here as well would scale them twice.
        if (scene->m_AdjustReference == ADJUST_REFERENCE_ROOT && has_parent)
            return;
        const tnVMath::Vector4 adjust = ApplyAdjustMode(n, reference_scale);
        float ox = 0.0f;
        float oy = 0.0f;
        // Centres the scaled scene in the window. Fit at 1.5 makes the scene 960 wide, so ox is
        // (1280 - 960) / 2 = 160; zoom at 2 makes it 960 high, so oy is (720 - 960) / 2 = -120. A
        // per-node child gets no offset, as its position is relative to its parent.
        if (!(scene->m_AdjustReference == ADJUST_REFERENCE_PER_NODE && has_parent))
        {
            const Context* context = scene->m_Context;
            ox = ((float)context->m_PhysicalWidth - (float)scene->m_Width * adjust.getX()) * 0.5f;
            oy = ((float)context->m_PhysicalHeight - (float)scene->m_Height * adjust.getY()) * 0.5f;
        }
        // An anchored axis follows the full window scale and ignores the centring offset, so it
        // keeps its relative distance to the window edge. With fit, x = 10 becomes 20 when
        // anchored and 10 * 1.5 + 160 = 175 when not.
        if (GetStateBits(n->m_State, STATE_XANCHOR_SHIFT, STATE_XANCHOR_BITS) != XANCHOR_NONE)
            position->setX(position->getX() * reference_scale.getX());
        else
            position->setX(position->getX() * adjust.getX() + ox);
        if (GetStateBits(n->m_State, STATE_YANCHOR_SHIFT, STATE_YANCHOR_BITS) != YANCHOR_NONE)
            position->setY(position->getY() * reference_scale.getY());
        else
            position->setY(position->getY() * adjust.getY() + oy);
        adjust_scale->setX(adjust_scale->getX() * adjust.getX());
        adjust_scale->setY(adjust_scale->getY() * adjust.getY());
    }

    // Rebuilds the cached local transform only when it is stale. In per-node mode the parent must
    // be updated first, because its m_LocalAdjustScale is read here; the transform functions below
    // keep that order by walking from the root down.
    void UpdateLocalTransform(Scene* scene, InternalNode* n)
    {
        const bool dirty = GetStateBits(n->m_State, STATE_DIRTY_SHIFT) != 0;
        // A change of resolution alters the adjustment of nodes that nobody touched, so the dirty
        // flag alone is not enough. Without an adjust reference the window size plays no part.
        const bool rescale = scene->m_ResChanged && scene->m_AdjustReference != ADJUST_REFERENCE_NONE;
        if (!dirty && !rescale)
            return;

        // Restarts from one, since AdjustPosition multiplies into this value and would otherwise
        // build on the previous result.
        n->m_LocalAdjustScale = tnVMath::Vector4(1.0f);
        tnVMath::Vector4 position = n->m_Properties[PROPERTY_POSITION];
        const bool per_node_child = scene->m_AdjustReference == ADJUST_REFERENCE_PER_NODE && n->m_ParentIndex != INVALID_INDEX;
        tnVMath::Vector4 reference_scale(1.0f);
        if (scene->m_AdjustReference != ADJUST_REFERENCE_NONE)
        {
            reference_scale = per_node_child ? scene->m_Nodes[n->m_ParentIndex].m_LocalAdjustScale : GetReferenceScale(scene);
            AdjustPosition(scene, n, reference_scale, &position, &n->m_LocalAdjustScale);
        }

        const tnVMath::Vector4& rotation = n->m_Properties[PROPERTY_ROTATION];
        const tnVMath::Quat q = tnVMath::Normalize(tnVMath::EulerToQuat(rotation.getXYZ()));
        const tnVMath::Vector4& scale = n->m_Properties[PROPERTY_SCALE];
        const tnVMath::Vector4& adjust = n->m_LocalAdjustScale;
        const tnVMath::Matrix3 rotation_matrix(q);
        // Scaling the columns of the rotation matrix applies scale before rotation, so size
        // changes follow the node's own axes.
        const tnVMath::Matrix3 upper(rotation_matrix[0] * (scale.getX() * adjust.getX()),
                                     rotation_matrix[1] * (scale.getY() * adjust.getY()),
                                     rotation_matrix[2] * (scale.getZ() * adjust.getZ()));
        n->m_LocalTransform = tnVMath::Matrix4(upper, position.getXYZ());
        if (per_node_child)
        {
            // The parent's adjustment reaches the child through the parent's world transform.
            const float rx = 1.0f / reference_scale.getX();
            const float ry = 1.0f / reference_scale.getY();
            // Dividing the x and y of all four columns, translation included, cancels the parent's
            // scale before the parent's matrix multiplies it back in. If the parent is stretched
            // by (2, 1) and the child uses fit, the child's adjustment is 1; its x is halved here
            // and doubled by the parent, which leaves 1.
            for (int c = 0; c < 4; ++c)
            {
                tnVMath::Vector4& column = n->m_LocalTransform[c];
                column.setX(column.getX() * rx);
                column.setY(column.getY() * ry);
            }
        }
        SetStateBits(&n->m_State, STATE_DIRTY_SHIFT, 0);
    }

    // Gives the world transform of n itself; callers pass the parent of the node they are after.
    // The recursion updates each ancestor before its child, and size and pivot are left out so
    // that children don't inherit them.
    void CalculateParentNodeTransform(Scene* scene, InternalNode* n, tnVMath::Matrix4* out_transform)
    {
        if (n->m_ParentIndex != INVALID_INDEX)
        {
            tnVMath::Matrix4 parent;
            CalculateParentNodeTransform(scene, &scene->m_Nodes[n->m_ParentIndex], &parent);
            UpdateLocalTransform(scene, n);
            *out_transform = parent * n->m_LocalTransform;
            return;
        }
        UpdateLocalTransform(scene, n);
        *out_transform = n->m_LocalTransform;
    }

    // The offset of the node's origin from its position, for a rectangle of width w and height h.
    static void GetPivotOffset(uint32_t pivot, float w, float h, float* out_x, float* out_y)
    {
        // With y pointing up, the offset moves the rectangle so that its pivot point lands on the
        // position. For w = 100 and h = 40, PIVOT_N gives (-50, -40) and PIVOT_SW gives (0, 0).
        switch (pivot)
        {
            case PIVOT_CENTER: case PIVOT_N: case PIVOT_S: *out_x = -w * 0.5f; break;
            case PIVOT_NE: case PIVOT_E: case PIVOT_SE:    *out_x = -w; break;
            default:                                       *out_x = 0.0f; break;
        }
        switch (pivot)
        {
            case PIVOT_CENTER: case PIVOT_E: case PIVOT_W: *out_y = -h * 0.5f; break;
            case PIVOT_N: case PIVOT_NE: case PIVOT_NW:    *out_y = -h; break;
            default:                                       *out_y = 0.0f; break;
        }
    }

    void CalculateNodeTransform(Scene* scene, HNode node, uint32_t flags, tnVMath::Matrix4* out_transform)
    {
        InternalNode* n = GetNode(scene, node);
        const bool has_parent = n->m_ParentIndex != INVALID_INDEX;
        tnVMath::Matrix4 parent;
        if (has_parent)
            CalculateParentNodeTransform(scene, &scene->m_Nodes[n->m_ParentIndex], &parent);
        UpdateLocalTransform(scene, n);
        // Size and pivot go into a copy. In the cached transform they would pile up from call to
        // call and spread to the node's children.
        tnVMath::Matrix4 m = n->m_LocalTransform;
        ApplyNodeTransformFlags(n, flags, &m);
        *out_transform = has_parent ? parent * m : m;
    }

    void ApplyNodeTransformFlags(const InternalNode* n, uint32_t flags, tnVMath::Matrix4* transform)
    {
        tnVMath::Matrix4& m = *transform;
        const bool include_size = (flags & CALCULATE_NODE_INCLUDE_SIZE) != 0;
        // Without the size flag the rectangle counts as 1 x 1, so a centre pivot moves the origin
        // by half a unit along each axis.
        const float w = include_size ? n->m_Properties[PROPERTY_SIZE].getX() : 1.0f;
        const float h = include_size ? n->m_Properties[PROPERTY_SIZE].getY() : 1.0f;
        if (flags & CALCULATE_NODE_PIVOT)
        {
            float ox, oy;
            GetPivotOffset(GetStateBits(n->m_State, STATE_PIVOT_SHIFT, STATE_PIVOT_BITS), w, h, &ox, &oy);
            // The pivot has to come before the size. The offset is already in units of w and h, so
            // along axes scaled by a width of 100, an offset of -50 would become -5000.
            m[3] = m[3] + m[0] * ox + m[1] * oy;
        }
        // Text without the boundary flag keeps its axes unscaled, though the pivot above still
        // uses its full size.
        const bool text_without_boundary = GetNodeTypeBits(n) == NODE_TYPE_TEXT && (flags & CALCULATE_NODE_BOUNDARY) == 0;
        if (include_size && !text_without_boundary)
        {
            m[0] = m[0] * w;
            m[1] = m[1] * h;
        }
    }

    tnVMath::Matrix4 GetNodeWorldTransform(Scene* scene, HNode node)
    {
        tnVMath::Matrix4 transform;
        // With no flags set, the result is the node's position, rotation and scale in the world,
        // without pivot or size.
        CalculateNodeTransform(scene, node, 0, &transform);
        return transform;
    }

    bool PickNode(Scene* scene, HNode node, float x, float y)
    {
        const Context* context = scene->m_Context;
        // Input arrives in the project's default resolution while node transforms are in window
        // pixels. In a 640 wide project with a 1280 wide window, x = 320 becomes 640.
        const float window_x = x * (float)context->m_PhysicalWidth / (float)context->m_DefaultProjectWidth;
        const float window_y = y * (float)context->m_PhysicalHeight / (float)context->m_DefaultProjectHeight;

        tnVMath::Matrix4 transform;
        // With size and pivot included, the node covers the unit square, so the inverse maps a
        // window point to coordinates from 0 to 1 inside it.
        CalculateNodeTransform(scene, node, CALCULATE_NODE_BOUNDARY | CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_PIVOT, &transform);
        // A flat node stays invertible.
        transform.setElem(2, 2, 1.0f);
        const tnVMath::Matrix4 inverse = tnVMath::Inverse(transform);
        const tnVMath::Vector4 p = inverse * tnVMath::Vector4(window_x, window_y, 0.0f, 1.0f);
        float px = p.getX();
        float py = p.getY();
        const float pz = p.getZ();
        // For a node tilted out of the screen plane the point lands off the node's plane. It is
        // moved along the window's z axis, seen in node space, until z is 0: with px = 0.4, pz =
        // 0.2 and an axis of (0.5, 0, 1), px becomes 0.3.
        if (fabsf(pz) > 0.0001f)
        {
            const tnVMath::Vector4 axis = inverse.getCol(2);
            // The view direction runs along the node's plane, so the node is seen edge-on and the
            // division below would blow up.
            if (fabsf(axis.getZ()) < 0.0001f)
                return false;
            px -= axis.getX() * pz / axis.getZ();
            py -= axis.getY() * pz / axis.getZ();
        }
        return px >= 0.0f && px <= 1.0f && py >= 0.0f && py <= 1.0f;
    }

    // ---- Layouts ----

    static void ForgetLayoutRows(Scene* scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            scene->m_Nodes[i].m_LayoutDescsRow = INVALID_LAYOUT_ROW;
    }

    // Reserves one slot more than layout_count for the default layout that ClearLayouts puts at
    // index 0. Ten nodes and two layouts need 10 * 3 = 30 table cells. Emptying the table
    // invalidates the rows that nodes hold, so those are dropped too.
    void AllocateLayouts(Scene* scene, uint32_t node_count, uint32_t layout_count)
    {
        if (scene->m_Layouts.Capacity() < layout_count + 1)
            scene->m_Layouts.SetCapacity(layout_count + 1);
        scene->m_LayoutsNodeDescs.SetCapacity(node_count * (layout_count + 1));
        scene->m_LayoutsNodeDescs.SetSize(0);
        ForgetLayoutRows(scene);
    }

    Result AddLayout(Scene* scene, const char* layout_id)
    {
        if (scene->m_Layouts.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not add layout to scene since the buffer is full (%d).",
                         (int)scene->m_Layouts.Size());
            return RESULT_OUT_OF_RESOURCES;
        }
        scene->m_Layouts.Push(tnHashString64(layout_id));
        return RESULT_OK;
    }

    // Leaves the default layout as the only one, at index 0, which is also the index that
    // GetLayoutIndex falls back to. Layouts added later follow it.
    void ClearLayouts(Scene* scene)
    {
        const tnHash64 default_layout = tnHashString64("");
        scene->m_LayoutId = default_layout;
        if (scene->m_Layouts.Capacity() == 0)
            scene->m_Layouts.SetCapacity(1);
        scene->m_Layouts.SetSize(0);
        scene->m_Layouts.Push(default_layout);
        scene->m_LayoutsNodeDescs.SetCapacity(0);
        ForgetLayoutRows(scene);
    }

    // Stores one description for an inclusive range of layouts. A node gets its row on first use,
    // with as many cells as there are layouts at that moment, so all layouts must be added before
    // the first description is set.
    Result SetNodeLayoutDesc(Scene* scene, HNode node, const void* desc, uint16_t layout_index_start, uint16_t layout_index_end)
    {
        InternalNode* n = GetNode(scene, node);
        const uint32_t layout_count = scene->m_Layouts.Size();
        tnArray<const void*>& table = scene->m_LayoutsNodeDescs;
        if (n->m_LayoutDescsRow == INVALID_LAYOUT_ROW)
        {
            if (table.Remaining() < layout_count)
                return RESULT_OUT_OF_RESOURCES;
            // The row is the offset of its first cell, not a row number. With 3 layouts the second
            // node's row is 3, and its cell for layout 2 is 5. Cells start out null, meaning no
            // description for that layout.
            n->m_LayoutDescsRow = table.Size();
            table.SetSize(table.Size() + layout_count);
            for (uint32_t i = 0; i < layout_count; ++i)
                table[n->m_LayoutDescsRow + i] = 0;
        }
        TN_ASSERT(layout_index_end < layout_count);
        for (uint32_t i = layout_index_start; i <= layout_index_end; ++i)
            table[n->m_LayoutDescsRow + i] = desc;
        return RESULT_OK;
    }

    uint16_t GetLayoutCount(Scene* scene)
    {
        return (uint16_t)scene->m_Layouts.Size();
    }

    Result GetLayoutId(Scene* scene, uint16_t layout_index, tnHash64* out_layout_id)
    {
        if (layout_index >= scene->m_Layouts.Size())
            return RESULT_RESOURCE_NOT_FOUND;
        *out_layout_id = scene->m_Layouts[layout_index];
        return RESULT_OK;
    }

    uint16_t GetLayoutIndex(Scene* scene, tnHash64 layout_id)
    {
        for (uint32_t i = 0; i < scene->m_Layouts.Size(); ++i)
        {
            if (scene->m_Layouts[i] == layout_id)
                return (uint16_t)i;
        }
        // An unknown id is logged and treated as index 0, so the return value alone does not tell
        // it apart from the layout stored there.
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get index for layout '%s'", tnHashReverseSafe64(layout_id));
        return 0;
    }

    tnHash64 GetLayout(Scene* scene)
    {
        return scene->m_LayoutId;
    }

    void SetLayout(Scene* scene, tnHash64 layout_id, ApplyNodeLayoutDesc apply_desc)
    {
        scene->m_LayoutId = layout_id;
        const uint16_t index = GetLayoutIndex(scene, layout_id);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!IsSlotInUse(n) || n->m_LayoutDescsRow == INVALID_LAYOUT_ROW)
                continue;
            // The description is null for a layout that the node was given none for, so the
            // callback has to cope with that.
            apply_desc(scene, GetNodeHandle(n), scene->m_LayoutsNodeDescs[n->m_LayoutDescsRow + index]);
            // The callback may have changed position, rotation or scale, and the cached local
            // transform is rebuilt only for dirty nodes.
            SetDirty(n);
        }
    }
}
