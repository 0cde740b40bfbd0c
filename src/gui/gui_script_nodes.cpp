// The gui module's node functions: finding, creating, cloning, deleting and
// ordering nodes, their properties and state-word fields, text and fonts,
// layers, pie parameters, the scene's sizes and the on-screen keyboard.
#include "gui/gui_script_lua.h"

#include <float.h>

#include <tnsdk/tlib/transform.h>
#include "gui/gui_private.h"
#include "hid/hid.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    // ---- Finding, creating, deleting and ordering ----

    static int Gui_GetNode(lua_State* L)
    {
        // The second argument is the net number of values left on the Lua stack at return, here
        // the pushed node. The same check object raises this function's errors.
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        const char* text;
        const tnHash64 id = LuaArgIdStringFirst(L, 1, &text);
        // A string argument fills text and is looked up as a string. Any other accepted id is
        // already a hash, leaves text null and is looked up by that hash.
        const HNode node = text ? GetNodeById(scene, text) : GetNodeByHash(scene, id);
        if (!node)
        {
            // A string can be quoted as the script gave it, but a bare hash has to go through the
            // reverse lookup to get something readable for the message.
            if (text)
                return lua_stack_check.RaiseError("No such node: %s", text);
            return lua_stack_check.RaiseError("No such node: '%s'", tnHashReverseSafe64(id));
        }
        LuaPushNode(L, scene, node);
        return 1;
    }

    // Reads the id straight from the node and pushes it as a hash value, so an id that was set
    // from a string still comes back as a hash.
    static int Gui_GetId(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const InternalNode* n = LuaCheckNode(L, 1);
        tnScript::PushHashValue(L, n->m_NodeId);
        return 1;
    }

    static int Gui_SetId(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const char* text;
        // The helper needs somewhere to put the string, but only the returned hash is stored on
        // the node; text is not used afterwards.
        SetNodeIdHash(scene, node, LuaArgIdStringFirst(L, 2, &text));
        return 0;
    }

    // Counts the steps back along the sibling links, so the result is zero-based and the cost
    // grows with the node's place in the list.
    static int Gui_GetIndex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        const InternalNode* n = LuaCheckNode(L, 1);
        // Siblings marked deleted still hold their places.
        uint32_t index = 0;
        // The first sibling has INVALID_INDEX as its previous link, so the loop does not run and
        // the index is 0. A node with two siblings before it takes two steps and gives 2.
        for (uint16_t prev = n->m_PrevIndex; prev != INVALID_INDEX; prev = scene->m_Nodes[prev].m_PrevIndex)
            ++index;
        lua_pushinteger(L, index);
        return 1;
    }

    // Deletion here only sets the lowest bit of m_Deleted. The node keeps its links and its place
    // among its siblings, which is why walks over the node list such as CloneRoots test that bit
    // themselves.
    static int Gui_DeleteNode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        InternalNode* n = LuaCheckNode(L, 1);
        // A bone raises an error here, whereas Gui_SetParent and SetProperty silently ignore one.
        if (LuaIsBone(n))
            return lua_stack_check.RaiseError("Unable to delete bone nodes of a spine node.");
        n->m_Deleted |= 1;
        return 0;
    }

    // Shared body of the box and pie constructors. Position and size are read before the scene is
    // looked up, so a bad argument is reported first.
    static int NewShapeNode(lua_State* L, NodeType node_type)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnVMath::Point3 position = LuaArgPosition(L, 1);
        // The helper returns a pointer to the vector; dereferencing it takes a copy, so the size
        // no longer depends on the script's value.
        const tnVMath::Vector3 size = *tnScript::ArgVector3(L, 2);
        Scene* scene = LuaCheckScene(L);
        // LuaNewNode leaves the new node on the stack as the return value. The two zeros are the
        // text and the font, which only Gui_NewTextNode passes.
        LuaNewNode(L, scene, position, size, node_type, 0, 0);
        return 1;
    }

    static int Gui_NewBoxNode(lua_State* L)
    {
        return NewShapeNode(L, NODE_TYPE_BOX);
    }

    static int Gui_NewPieNode(lua_State* L)
    {
        return NewShapeNode(L, NODE_TYPE_PIE);
    }

    // The node's size comes from measuring the text once, at creation, with the font that is also
    // handed to the new node.
    static int Gui_NewTextNode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnVMath::Point3 position = LuaArgPosition(L, 1);
        const char* text = luaL_checkstring(L, 2);
        Scene* scene = LuaCheckScene(L);
        Context* context = scene->m_Context;
        // The scene's own default font wins over the context's. If neither is set, font stays
        // null, nothing is measured and the size remains 1 by 1 by 1.
        void* font = scene->m_DefaultFont ? scene->m_DefaultFont : context->m_DefaultFont;
        tnVMath::Vector3 size(1.0f, 1.0f, 1.0f);
        if (font)
        {
            // Zeroed because the context may have no metrics callback; the size then becomes a
            // defined 0 by 0 instead of reading uninitialised fields.
            TextMetrics metrics = {};
            // Line breaking is off, leading is 1 and tracking is 0, the same values
            // Gui_GetTextMetrics uses when a script omits those arguments.
            if (context->m_GetTextMetricsCallback)
                context->m_GetTextMetricsCallback(font, text, 0.0f, false, 1.0f, 0.0f, &metrics);
            // The height is that of one line, from the highest ascent to the lowest descent: an
            // ascent of 20 and a descent of 6 give 26.
            size = tnVMath::Vector3(metrics.m_Width, metrics.m_MaxAscent + metrics.m_MaxDescent, 1.0f);
        }
        LuaNewNode(L, scene, position, size, NODE_TYPE_TEXT, text, font);
        return 1;
    }

    // Copies a single node. Children are not followed here; Gui_CloneTree does that by calling
    // CloneNode once per node of the subtree.
    static int Gui_Clone(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HNode node;
        LuaCheckNode(L, 1, &node);
        Scene* scene = LuaCheckScene(L);
        HNode clone;
        const Result result = CloneNode(scene, node, &clone);
        // Running out of room gets its own message because a script author can act on it. The
        // clone handle is used only after both failure tests have passed.
        if (result == RESULT_OUT_OF_RESOURCES)
            return lua_stack_check.RaiseError("Not enough resources to clone the node");
        if (result != RESULT_OK)
            return lua_stack_check.RaiseError("An unexpected error occurred");
        // The clone follows its source in drawing order.
        MoveNodeAbove(scene, clone, node);
        LuaPushNode(L, scene, clone);
        return 1;
    }

    // The table of gui.clone_tree is keyed by hash values; strings find them too.
    static int CloneTable_Index(lua_State* L)
    {
        // Lua calls __index only when the plain lookup found nothing, so a stored hash key never
        // gets here. A number is treated like its text: index 5 looks for the hash of "5".
        const int type = lua_type(L, 2);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
            tnScript::PushHashValue(L, tnHashString64(lua_tostring(L, 2)));
        else
            lua_pushvalue(L, 2);
        // The lookup must be raw. An ordinary one would call this function again for a key that is
        // missing, without end. A missing key simply yields nil.
        lua_rawget(L, 1);
        return 1;
    }

    // Clones the source and its subtree, storing each clone under its source's id.
    static Result CloneSubtree(lua_State* L, Scene* scene, int table, HNode source, HNode* out_clone)
    {
        HNode clone;
        // A failure at any depth is passed straight up through the recursion, and out_clone is
        // written only on success, so callers must test the result before using the clone.
        Result result = CloneNode(scene, source, &clone);
        if (result != RESULT_OK)
            return result;
        // The key and the value are pushed and lua_rawset pops both, so each level leaves the
        // stack as it found it. The table index must be absolute, since -1 or -3 would shift with
        // the pushes. If two sources share an id, the one visited later takes the entry.
        tnScript::PushHashValue(L, GetNodeId(scene, source));
        LuaPushNode(L, scene, clone);
        lua_rawset(L, table);
        // The walk follows the source's children, while the clones are attached to the new parent,
        // so the loop does not run into nodes it has just made.
        for (HNode child = GetFirstChildNode(scene, source); child; child = GetNextNode(scene, child))
        {
            HNode child_clone;
            result = CloneSubtree(L, scene, table, child, &child_clone);
            if (result != RESULT_OK)
                return result;
            // The child's clone is attached only once its own subtree is complete. The false is
            // keep_scene_transform, as in Gui_SetParent.
            SetNodeParent(scene, child_clone, clone, false);
        }
        *out_clone = clone;
        return RESULT_OK;
    }

    // Every root in drawing order; the clones, appended as roots, are not visited.
    static Result CloneRoots(lua_State* L, Scene* scene, int table)
    {
        // Taken before any cloning, because each clone appended to the root list moves
        // m_RenderTail.
        const uint16_t last = scene->m_RenderTail;
        // With no roots the head is INVALID_INDEX, the loop is skipped and the caller's table
        // stays empty, which counts as success.
        uint16_t index = scene->m_RenderHead;
        while (index != INVALID_INDEX)
        {
            const InternalNode* n = &scene->m_Nodes[index];
            // The next index is read before the cloning and cut off at the remembered last root.
            // With roots 3 and 5, cloning 3 may append 6 after 5; at 5 the walk then ends instead
            // of going on to clone the clone.
            const uint16_t next = index == last ? (uint16_t)INVALID_INDEX : n->m_NextIndex;
            // A deleted root is passed over together with its subtree, but its link is still
            // needed to reach the roots behind it.
            if ((n->m_Deleted & 1) == 0)
            {
                HNode clone;
                const Result result = CloneSubtree(L, scene, table, GetNodeHandle(n), &clone);
                if (result != RESULT_OK)
                    return result;
            }
            index = next;
        }
        return RESULT_OK;
    }

    // Returns a table from source id to clone. A node argument clones that node and everything
    // below it; an explicit nil clones the roots of the scene with their subtrees; a missing
    // argument is an error.
    static int Gui_CloneTree(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Without arguments the table takes index 1: argument 1 is then missing, not nil.
        const bool no_argument = lua_gettop(L) == 0;
        lua_newtable(L);
        // Kept as an absolute index, because the recursion pushes keys and values on top of the
        // table. With one argument given it is 2.
        const int table = lua_gettop(L);
        // This second table is the metatable. Its __index turns string keys into hashes, so a
        // script can write either form; lua_setmetatable pops it and leaves the result table on
        // top.
        lua_newtable(L);
        lua_pushcfunction(L, CloneTable_Index);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, table);

        Scene* scene = LuaCheckScene(L);
        // Decided from the flag and not from the stack, and only after the scene check, so a call
        // without a current scene reports that first.
        if (no_argument)
            return luaL_argerror(L, 1, "NodeProxy expected, got no value");
        Result result;
        if (lua_isnil(L, 1))
        {
            result = CloneRoots(L, scene, table);
        }
        else
        {
            HNode node;
            const InternalNode* n = LuaCheckNode(L, 1, &node);
            // The node stores its parent as an index, but SetNodeParent wants a handle. A root has
            // no parent, and 0 stands for that.
            const HNode parent = n->m_ParentIndex != INVALID_INDEX ? GetNodeHandle(&scene->m_Nodes[n->m_ParentIndex]) : 0;
            HNode clone;
            result = CloneSubtree(L, scene, table, node, &clone);
            // CloneSubtree hands back a root, so the top clone still has to be put under the
            // source's parent. For a source that is itself a root, parent is 0.
            if (result == RESULT_OK)
                SetNodeParent(scene, clone, parent, false);
        }
        if (result != RESULT_OK)
        {
            // The result table is dropped first, so the stack is back at its entry height when the
            // error is raised.
            lua_pop(L, 1);
            if (result == RESULT_OUT_OF_RESOURCES)
                return lua_stack_check.RaiseError("Not enough resources to clone the node tree");
            return lua_stack_check.RaiseError("An unexpected error occurred");
        }
        return 1;
    }

    // A root gives nil, which Gui_SetParent accepts as its second argument, so the result can be
    // stored and passed back later to restore the parent.
    static int Gui_GetParent(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        const InternalNode* n = LuaCheckNode(L, 1);
        if (n->m_ParentIndex == INVALID_INDEX)
            lua_pushnil(L);
        else
            LuaPushNode(L, scene, GetNodeHandle(&scene->m_Nodes[n->m_ParentIndex]));
        return 1;
    }

    // Argument index as a node, or 0 for an explicit nil.
    static HNode CheckOptionalNode(lua_State* L, int index)
    {
        HNode node = 0;
        // lua_isnil is false for an argument that was left out, so that case goes on to the node
        // check like any other value that is not nil.
        if (!lua_isnil(L, index))
            LuaCheckNode(L, index, &node);
        return node;
    }

    // Reparents a node, or makes it a root when the second argument is nil.
    static int Gui_SetParent(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        // The bone test comes before the other arguments are read, so for a bone even an
        // unsuitable parent goes unreported.
        if (LuaIsBone(LuaCheckNode(L, 1, &node)))
            return 0;
        const HNode parent = CheckOptionalNode(L, 2);
        // Only a real boolean true switches this on. A number or a string in third place counts as
        // false, although Lua itself would treat it as true.
        const bool keep_scene_transform = lua_gettop(L) > 2 && lua_isboolean(L, 3) && lua_toboolean(L, 3);
        Scene* scene = LuaCheckScene(L);
        const Result result = SetNodeParent(scene, node, parent, keep_scene_transform);
        // A parent that would close a loop in the hierarchy is a script mistake with a message of
        // its own; any other failure gets the general one.
        if (result == RESULT_INF_RECURSION)
            return lua_stack_check.RaiseError("Unable to set parent since it would cause an infinite loop");
        if (result != RESULT_OK)
            return lua_stack_check.RaiseError("An unexpected error occurred");
        return 0;
    }

    // Shared body of move_above and move_below; the function pointer decides the direction. An
    // explicit nil reference arrives there as handle 0.
    static int MoveNode(lua_State* L, void (*move)(Scene*, HNode, HNode))
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const HNode reference = CheckOptionalNode(L, 2);
        Scene* scene = LuaCheckScene(L);
        move(scene, node, reference);
        return 0;
    }

    static int Gui_MoveAbove(lua_State* L)
    {
        return MoveNode(L, MoveNodeAbove);
    }

    static int Gui_MoveBelow(lua_State* L)
    {
        return MoveNode(L, MoveNodeBelow);
    }

    // The order matters: the loop needs the animations that ResetNodes is about to drop, so the
    // reset comes last.
    static int Gui_ResetNodes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        // The reset drops the animations without reporting them: the
        // references of the script's completions are released here first
        // (finished false runs no Lua), or they would never be.
        for (uint32_t i = 0; i < scene->m_Animations.Size(); ++i)
        {
            Animation& animation = scene->m_Animations[i];
            // Completions other than the script's hold no Lua references to release here, and one
            // flagged as done must not be handled a second time.
            if (animation.m_AnimationComplete != LuaAnimationComplete || (animation.m_Flags & ANIMATION_CALLBACK_DONE))
                continue;
            // Cleared before the call, so the completion cannot be found on this animation again
            // and run twice.
            animation.m_AnimationComplete = 0;
            LuaAnimationComplete(scene, animation.m_Node, false, animation.m_Userdata1, animation.m_Userdata2);
        }
        ResetNodes(scene);
        return 0;
    }

    // A value out of range is not an error: it logs a warning and is clamped, so -1 is stored as 0
    // and 20 as 15.
    static int Gui_SetRenderOrder(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        const lua_Integer order = luaL_checkinteger(L, 1);
        // As an unsigned number a negative order becomes huge, so this one comparison catches both
        // ends of the range. The clamp below works on the signed value.
        if ((uint64_t)order > 15)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Render must be in range [0,15]");
        scene->m_RenderOrder = (uint16_t)(order < 0 ? 0 : order > 15 ? 15 : order);
        return 0;
    }

    // ---- Properties ----

    static int PushVector3Property(lua_State* L, Property property)
    {
        // Properties are stored as four components; this getter hands out the first three and
        // leaves w behind.
        TN_LUA_STACK_CHECK(L, 1);
        const InternalNode* n = LuaCheckNode(L, 1);
        tnScript::PushVector3Value(L, n->m_Properties[property].getXYZ());
        return 1;
    }

    // Used for colour, outline and shadow, where the fourth component is part of the value the
    // script works with.
    static int PushVector4Property(lua_State* L, Property property)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const InternalNode* n = LuaCheckNode(L, 1);
        tnScript::PushVector4Value(L, n->m_Properties[property]);
        return 1;
    }

    // A vector4 gives all four components; a vector3 (or a quat's Euler
    // angles, when accepted) keeps the current w.
    static tnVMath::Vector4 ArgPropertyValue(lua_State* L, int index, const tnVMath::Vector4& current, bool accept_quat)
    {
        // A vector4 replaces w too. With a current value of (0, 0, 0, 1), passing vector4(1, 2, 3,
        // 4) gives exactly that, while vector3(1, 2, 3) gives (1, 2, 3, 1).
        if (tnScript::IsVector4Value(L, index))
            return *tnScript::ArgVector4(L, index);
        // AsQuat serves only as the type test and ArgQuat then fetches the value. Without
        // accept_quat a quat falls through to the vector3 check below.
        if (accept_quat && tnScript::AsQuat(L, index))
            return tnVMath::Vector4(tnVMath::QuatToEuler(*tnScript::ArgQuat(L, index)), current.getW());
        return tnVMath::Vector4(*tnScript::ArgVector3(L, index), current.getW());
    }

    // Bone nodes follow their spine pose and ignore the setters.
    static int SetProperty(lua_State* L, Property property, bool accept_quat = false)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        // One check yields the node pointer, the handle and the scene. The pointer is needed for
        // the current value, the handle and the scene for the write.
        const InternalNode* n = LuaCheckNode(L, 1, &node, &scene);
        if (LuaIsBone(n))
            return 0;
        // The new value is fully built, including the w taken from the node, before
        // SetNodeProperty is called.
        SetNodeProperty(scene, node, property, ArgPropertyValue(L, 2, n->m_Properties[property], accept_quat));
        return 0;
    }

    static int Gui_GetPosition(lua_State* L) { return PushVector3Property(L, PROPERTY_POSITION); }
    static int Gui_SetPosition(lua_State* L) { return SetProperty(L, PROPERTY_POSITION); }
    static int Gui_GetRotation(lua_State* L) { return PushVector3Property(L, PROPERTY_ROTATION); }
    // The one setter here that also takes a quat. It is stored as Euler angles, so get_rotation
    // returns a vector3 even after a quat was set.
    static int Gui_SetRotation(lua_State* L) { return SetProperty(L, PROPERTY_ROTATION, true); }
    static int Gui_GetScale(lua_State* L) { return PushVector3Property(L, PROPERTY_SCALE); }
    static int Gui_SetScale(lua_State* L) { return SetProperty(L, PROPERTY_SCALE); }
    static int Gui_GetColor(lua_State* L) { return PushVector4Property(L, PROPERTY_COLOR); }
    static int Gui_SetColor(lua_State* L) { return SetProperty(L, PROPERTY_COLOR); }
    static int Gui_GetOutline(lua_State* L) { return PushVector4Property(L, PROPERTY_OUTLINE); }
    static int Gui_SetOutline(lua_State* L) { return SetProperty(L, PROPERTY_OUTLINE); }
    static int Gui_GetShadow(lua_State* L) { return PushVector4Property(L, PROPERTY_SHADOW); }
    static int Gui_SetShadow(lua_State* L) { return SetProperty(L, PROPERTY_SHADOW); }
    static int Gui_GetSize(lua_State* L) { return PushVector3Property(L, PROPERTY_SIZE); }

    // A node in automatic size mode does not take its size from the script, so the call warns and
    // changes nothing instead of raising an error.
    static int Gui_SetSize(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const InternalNode* n = LuaCheckNode(L, 1);
        if (GetStateBits(n->m_State, STATE_SIZE_MODE_SHIFT) == SIZE_MODE_AUTO)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Can not set size on auto-sized nodes.");
            return 0;
        }
        // The arguments are still on the stack, so SetProperty checks the node again for itself
        // and applies its bone rule and its handling of w.
        return SetProperty(L, PROPERTY_SIZE);
    }

    static int Gui_GetSlice9(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const InternalNode* n = LuaCheckNode(L, 1);
        // Called for its check alone: it fails when there is no current scene. The value itself
        // comes from the node.
        LuaCheckScene(L);
        tnScript::PushVector4Value(L, n->m_Properties[PROPERTY_SLICE9]);
        return 1;
    }

    static int Gui_SetSlice9(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // All four components are needed here, so a vector3 is refused instead of borrowing the
        // current w as ArgPropertyValue would.
        if (!tnScript::IsVector4Value(L, 2))
            return lua_stack_check.RaiseError("invalid parameter given");
        const tnVMath::Vector4 value = *tnScript::ArgVector4(L, 2);
        SetNodeProperty(LuaCheckScene(L), node, PROPERTY_SLICE9, value);
        return 0;
    }

    static int Gui_GetScreenPosition(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HNode node;
        LuaCheckNode(L, 1, &node);
        Scene* scene = LuaCheckScene(L);
        tnVMath::Matrix4 transform;
        // With size and pivot included, the matrix maps the unit square onto the node's rectangle.
        // That is why the point (0.5, 0.5) below is its centre: for an unscaled node of 200 by 100
        // it lies 100 and 50 in from the corner.
        CalculateNodeTransform(scene, node, CALCULATE_NODE_BOUNDARY | CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_PIVOT, &transform);
        // The centre of the node's rectangle.
        const tnVMath::Vector4 centre = transform * tnVMath::Vector4(0.5f, 0.5f, 0.0f, 1.0f);
        tnScript::PushVector3Value(L, centre.getXYZ());
        return 1;
    }

    // The coordinates are narrowed to float and both must be numbers; they are read before the
    // scene is looked up.
    static int Gui_PickNode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const float x = (float)luaL_checknumber(L, 2);
        const float y = (float)luaL_checknumber(L, 3);
        lua_pushboolean(L, PickNode(LuaCheckScene(L), node, x, y));
        return 1;
    }

    static int Gui_IsEnabled(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HNode node;
        LuaCheckNode(L, 1, &node);
        Scene* scene = LuaCheckScene(L);
        // Off when the argument is omitted, nil or false. Lua truth applies, so a 0 switches it
        // on.
        const bool recursive = lua_gettop(L) >= 2 && lua_toboolean(L, 2);
        lua_pushboolean(L, IsNodeEnabled(scene, node, recursive));
        return 1;
    }

    static int Gui_SetEnabled(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // Lua truth decides: 0 enables the node, while nil or a missing argument disables it.
        const bool enabled = lua_toboolean(L, 2) != 0;
        SetNodeEnabled(LuaCheckScene(L), node, enabled);
        return 0;
    }

    // ---- State-word fields ----

    // The field read without the scene check, as a number or a boolean.
    static int PushStateField(lua_State* L, uint32_t shift, uint32_t bits, bool as_boolean)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Shift and width select the field inside the packed state word: with shift 4 and width 2,
        // a word of 0x30 reads as 3.
        const uint32_t value = GetStateBits(LuaCheckNode(L, 1)->m_State, shift, bits);
        if (as_boolean)
            lua_pushboolean(L, value != 0);
        else
            lua_pushinteger(L, value);
        return 1;
    }

    // Stores the integer part of a number, or a Lua truth value, unchecked
    // (the field's width masks it). The node is not marked dirty.
    static int SetStateField(lua_State* L, uint32_t shift, uint32_t bits, bool as_boolean)
    {
        TN_LUA_STACK_CHECK(L, 0);
        InternalNode* n = LuaCheckNode(L, 1);
        // A boolean becomes 0 or 1. A number is not rejected when too large: 5 written to a field
        // two bits wide is stored as 1.
        const uint32_t value = as_boolean ? (uint32_t)lua_toboolean(L, 2) : (uint32_t)luaL_checkinteger(L, 2);
        SetStateBits(&n->m_State, shift, value, bits);
        return 0;
    }

    // In the pairs below, getter and setter must name the same shift and width; otherwise one of
    // them would touch the bits of a neighbouring field.
    static int Gui_GetBlendMode(lua_State* L) { return PushStateField(L, STATE_BLEND_MODE_SHIFT, STATE_BLEND_MODE_BITS, false); }
    static int Gui_SetBlendMode(lua_State* L) { return SetStateField(L, STATE_BLEND_MODE_SHIFT, STATE_BLEND_MODE_BITS, false); }
    static int Gui_GetClippingMode(lua_State* L) { return PushStateField(L, STATE_CLIPPING_MODE_SHIFT, STATE_CLIPPING_MODE_BITS, false); }
    static int Gui_SetClippingMode(lua_State* L) { return SetStateField(L, STATE_CLIPPING_MODE_SHIFT, STATE_CLIPPING_MODE_BITS, false); }
    // From here on the one-bit flags are read and written as booleans, while the mode fields stay
    // plain numbers.
    static int Gui_GetClippingVisible(lua_State* L) { return PushStateField(L, STATE_CLIPPING_VISIBLE_SHIFT, 1, true); }
    static int Gui_SetClippingVisible(lua_State* L) { return SetStateField(L, STATE_CLIPPING_VISIBLE_SHIFT, 1, true); }
    static int Gui_GetClippingInverted(lua_State* L) { return PushStateField(L, STATE_CLIPPING_INVERTED_SHIFT, 1, true); }
    static int Gui_SetClippingInverted(lua_State* L) { return SetStateField(L, STATE_CLIPPING_INVERTED_SHIFT, 1, true); }
    static int Gui_GetInheritAlpha(lua_State* L) { return PushStateField(L, STATE_INHERIT_ALPHA_SHIFT, 1, true); }
    static int Gui_SetInheritAlpha(lua_State* L) { return SetStateField(L, STATE_INHERIT_ALPHA_SHIFT, 1, true); }
    static int Gui_GetLineBreak(lua_State* L) { return PushStateField(L, STATE_LINE_BREAK_SHIFT, 1, true); }
    static int Gui_SetLineBreak(lua_State* L) { return SetStateField(L, STATE_LINE_BREAK_SHIFT, 1, true); }
    static int Gui_GetAdjustMode(lua_State* L) { return PushStateField(L, STATE_ADJUST_MODE_SHIFT, STATE_ADJUST_MODE_BITS, false); }
    static int Gui_SetAdjustMode(lua_State* L) { return SetStateField(L, STATE_ADJUST_MODE_SHIFT, STATE_ADJUST_MODE_BITS, false); }
    static int Gui_GetSizeMode(lua_State* L) { return PushStateField(L, STATE_SIZE_MODE_SHIFT, STATE_SIZE_MODE_BITS, false); }

    // Unlike the fields above, the size mode is not written straight into the state word but goes
    // through SetNodeSizeMode.
    static int Gui_SetSizeMode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // Only the lowest bit counts, so 2 selects the same mode as 0, and 3 the same as 1.
        const uint32_t mode = (uint32_t)luaL_checkinteger(L, 2) & 1u;
        SetNodeSizeMode(LuaCheckScene(L), node, (SizeMode)mode);
        return 0;
    }

    // Getters of the fields with an operation of their own: node check, then scene check.
    static int PushNodeNumber(lua_State* L, uint32_t (*get)(Scene*, HNode))
    {
        TN_LUA_STACK_CHECK(L, 1);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // The scene is looked up only after the node has passed its check, so a bad node is the
        // first thing reported.
        lua_pushinteger(L, get(LuaCheckScene(L), node));
        return 1;
    }

    // Node check; an integer argument 2 within [0, max] (negative values fail
    // as unsigned), else the error with the value; the scene check; the set.
    template <typename E>
    static int SetRangedField(lua_State* L, uint32_t max, const char* error, void (*set)(Scene*, HNode, E))
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const lua_Integer value = luaL_checkinteger(L, 2);
        // The message needs exactly one %d, since the value is passed on as an int. The value max
        // itself is accepted.
        if ((uint64_t)value > max)
            return lua_stack_check.RaiseError(error, (int)value);
        set(LuaCheckScene(L), node, (E)value);
        return 0;
    }

    static int Gui_GetXAnchor(lua_State* L)
    {
        // GetNodeXAnchor returns an enum, so its address does not fit the parameter type. A lambda
        // without captures converts to a function pointer and does the cast.
        return PushNodeNumber(L, [](Scene* scene, HNode node) { return (uint32_t)GetNodeXAnchor(scene, node); });
    }

    static int Gui_SetXAnchor(lua_State* L)
    {
        // The limit is the highest value accepted, so an anchor added beyond XANCHOR_RIGHT would
        // be refused until this changes. The other callers of SetRangedField work the same way.
        return SetRangedField<XAnchor>(L, XANCHOR_RIGHT, "Invalid x-anchor: %d", SetNodeXAnchor);
    }

    static int Gui_GetYAnchor(lua_State* L)
    {
        return PushNodeNumber(L, [](Scene* scene, HNode node) { return (uint32_t)GetNodeYAnchor(scene, node); });
    }

    static int Gui_SetYAnchor(lua_State* L)
    {
        return SetRangedField<YAnchor>(L, YANCHOR_BOTTOM, "Invalid y-anchor: %d", SetNodeYAnchor);
    }

    static int Gui_GetPivot(lua_State* L)
    {
        return LuaPushSceneNodeNumber(L, GetNodePivot);
    }

    static int Gui_SetPivot(lua_State* L)
    {
        return SetRangedField<Pivot>(L, PIVOT_NW, "Invalid pivot: %d", SetNodePivot);
    }

    // ---- Text, fonts, layers and layouts ----

    static int Gui_GetText(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const InternalNode* n = LuaCheckNode(L, 1);
        // A node that has no text gives nil, which a script can tell apart from an empty string.
        if (n->m_Text)
            lua_pushstring(L, n->m_Text);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Gui_SetText(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        LuaCheckNode(L, 1, &node, &scene);
        // luaL_checkstring also takes numbers and converts them, so passing 5 sets the text "5".
        SetNodeText(scene, node, luaL_checkstring(L, 2));
        return 0;
    }

    // Scene check, node check, then a name (string first) the scene must hold.
    static int SetNodeName(lua_State* L, Result (*set)(Scene*, HNode, tnHash64), const char* error)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const char* text;
        const tnHash64 name = LuaArgIdStringFirst(L, 2, &text);
        // Whatever the reason for a failure, it is reported as a name the scene lacks. The error
        // text must hold exactly one %s.
        if (set(scene, node, name) != RESULT_OK)
            return lua_stack_check.RaiseError(error, LuaIdText(text, name));
        return 0;
    }

    static int Gui_GetFont(lua_State* L)
    {
        return LuaPushSceneNodeHash(L, GetNodeFontId);
    }

    static int Gui_SetFont(lua_State* L)
    {
        // The setter takes a hash, so a string and its hash name the same font; SetNodeName keeps
        // the string only for the message.
        return SetNodeName(L, SetNodeFontHash, "Font '%s' is not specified in scene");
    }

    static int Gui_GetLayer(lua_State* L)
    {
        return LuaPushSceneNodeHash(L, GetNodeLayerId);
    }

    static int Gui_SetLayer(lua_State* L)
    {
        return SetNodeName(L, SetNodeLayerHash, "Layer '%s' is not specified in scene");
    }

    // The layout belongs to the scene, so there is no node argument, and the result is a hash.
    static int Gui_GetLayout(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnScript::PushHashValue(L, GetLayout(LuaCheckScene(L)));
        return 1;
    }

    // Node check, a number, then the scene check.
    static int SetNodeFloat(lua_State* L, void (*set)(Scene*, HNode, float))
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // The number is read before the scene is looked up and passed on as given; a setter with
        // limits, such as Gui_SetFillAngle, has its own body.
        const float value = (float)luaL_checknumber(L, 2);
        set(LuaCheckScene(L), node, value);
        return 0;
    }

    static int Gui_GetLeading(lua_State* L) { return LuaPushSceneNodeNumber(L, GetNodeTextLeading); }
    static int Gui_SetLeading(lua_State* L) { return SetNodeFloat(L, SetNodeTextLeading); }
    static int Gui_GetTracking(lua_State* L) { return LuaPushSceneNodeNumber(L, GetNodeTextTracking); }
    static int Gui_SetTracking(lua_State* L) { return SetNodeFloat(L, SetNodeTextTracking); }

    // Pushes the metrics table; raises when the scene has no such font.
    static void LuaGetTextMetrics(lua_State* L, Scene* scene, tnHash64 font, const char* text, float width, bool line_break,
                                  float leading, float tracking)
    {
        TextMetrics metrics;
        // luaL_error does not return, so the metrics below are read only after a successful call
        // has filled them.
        if (GetTextMetricsHash(scene, font, text, width, line_break, leading, tracking, &metrics) != RESULT_OK)
            luaL_error(L, "Font '%s' is not specified in scene", tnHashReverseSafe64(font));
        // Room for the four named fields is reserved at once. Each lua_setfield pops its value, so
        // the table is back on top and is what remains for the caller to return.
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, metrics.m_Width);
        lua_setfield(L, -2, "width");
        lua_pushnumber(L, metrics.m_Height);
        lua_setfield(L, -2, "height");
        lua_pushnumber(L, metrics.m_MaxAscent);
        lua_setfield(L, -2, "max_ascent");
        lua_pushnumber(L, metrics.m_MaxDescent);
        lua_setfield(L, -2, "max_descent");
    }

    static int Gui_GetTextMetrics(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        const char* font_text;
        const tnHash64 font = LuaArgIdStringFirst(L, 1, &font_text);
        const char* text = luaL_checkstring(L, 2);
        // Nil and a missing argument both mean the default, so a script can skip one and still
        // give a later one, as in get_text_metrics(font, text, nil, true). FLT_MAX means no limit
        // on the width.
        const float width = lua_isnoneornil(L, 3) ? FLT_MAX : (float)luaL_checknumber(L, 3);
        const bool line_break = lua_isnoneornil(L, 4) ? false : lua_toboolean(L, 4) != 0;
        const float leading = lua_isnoneornil(L, 5) ? 1.0f : (float)luaL_checknumber(L, 5);
        const float tracking = lua_isnoneornil(L, 6) ? 0.0f : (float)luaL_checknumber(L, 6);
        LuaGetTextMetrics(L, scene, font, text, width, line_break, leading, tracking);
        return 1;
    }

    // Measures the node's text with its own font, line break, leading and tracking. The width
    // passed is the node's size in x.
    static int Gui_GetTextMetricsFromNode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        // Both forms of the node are needed: the pointer for its fields and the handle for the
        // getters below.
        const InternalNode* n = LuaCheckNode(L, 1, &node);
        // A node without text measures as the empty text.
        LuaGetTextMetrics(L, scene, n->m_FontHash, n->m_Text ? n->m_Text : "", n->m_Properties[PROPERTY_SIZE].getX(),
                          GetNodeLineBreak(scene, node), GetNodeTextLeading(scene, node), GetNodeTextTracking(scene, node));
        return 1;
    }

    // ---- Pie nodes ----

    static int Gui_GetFillAngle(lua_State* L) { return LuaPushSceneNodeNumber(L, GetNodePieFillAngle); }

    static int Gui_SetFillAngle(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const float angle = (float)luaL_checknumber(L, 2);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. Both -360 and 360 are accepted.
        if (!(angle >= -360.0f && angle <= 360.0f))
            return lua_stack_check.RaiseError("Fill angle out of bounds %f", angle);
        SetNodePieFillAngle(LuaCheckScene(L), node, angle);
        return 0;
    }

    static int Gui_GetInnerRadius(lua_State* L) { return LuaPushSceneNodeNumber(L, GetNodeInnerRadius); }

    static int Gui_SetInnerRadius(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const float radius = (float)luaL_checknumber(L, 2);
        // Negated for the same reason as in Gui_SetFillAngle: NaN fails here along with negative
        // values. 0 is accepted and there is no upper limit.
        if (!(radius >= 0.0f))
            return lua_stack_check.RaiseError("Inner radius out of bounds %f", radius);
        SetNodeInnerRadius(LuaCheckScene(L), node, radius);
        return 0;
    }

    static int Gui_GetOuterBounds(lua_State* L)
    {
        return LuaPushSceneNodeNumber(L, GetNodeOuterBounds);
    }

    static int Gui_SetOuterBounds(lua_State* L)
    {
        return SetRangedField<PieBounds>(L, PIEBOUNDS_ELLIPSE, "Invalid value for outer bounds! %d", SetNodeOuterBounds);
    }

    static int Gui_GetPerimeterVertices(lua_State* L)
    {
        return LuaPushSceneNodeNumber(L, GetNodePerimeterVertices);
    }

    static int Gui_SetPerimeterVertices(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const lua_Integer vertices = luaL_checkinteger(L, 2);
        // The accepted range is 2 to 100000, both included. A negative count becomes huge as an
        // unsigned number and so fails the upper limit.
        if ((uint64_t)vertices < 2 || (uint64_t)vertices > 100000)
            return lua_stack_check.RaiseError("Unreasonable number of vertices: %d", (int)vertices);
        SetNodePerimeterVertices(LuaCheckScene(L), node, (uint32_t)vertices);
        return 0;
    }

    // ---- Scene and keyboard ----

    static int Gui_GetWidth(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, LuaCheckScene(L)->m_Width);
        return 1;
    }

    static int Gui_GetHeight(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, LuaCheckScene(L)->m_Height);
        return 1;
    }

    // Contexts made without one (tests, the defaults) have no keyboard.
    static tnHID::Context* HidContext(Scene* scene)
    {
        // The result may be null, so callers test it before use.
        return scene->m_Context->m_HidContext;
    }

    // The arguments are checked even when there is no keyboard, so a wrong call fails in the same
    // way in contexts with and without one.
    static int Gui_ShowKeyboard(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        const int32_t type = (int32_t)luaL_checkinteger(L, 1);
        // Stricter than the other flags in these functions: nil, a number or a missing argument
        // raises an error instead of being read as true or false.
        luaL_checktype(L, 2, LUA_TBOOLEAN);
        const bool autoclose = lua_toboolean(L, 2) != 0;
        if (HidContext(scene))
            tnHID::ShowKeyboard(HidContext(scene), type, autoclose);
        return 0;
    }

    static int Gui_HideKeyboard(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        // Without a keyboard the call does nothing and reports no error; Gui_ResetKeyboard behaves
        // the same.
        if (HidContext(scene))
            tnHID::HideKeyboard(HidContext(scene));
        return 0;
    }

    static int Gui_ResetKeyboard(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        if (HidContext(scene))
            tnHID::ResetKeyboard(HidContext(scene));
        return 0;
    }

    // Pairs the names scripts use with the functions above. The entry of zeros marks the end of
    // the list, as Lua's registration functions expect, so new entries must go before it.
    const luaL_Reg NODE_FUNCTIONS[] = {
        { "get_node", Gui_GetNode },
        { "get_id", Gui_GetId },
        { "set_id", Gui_SetId },
        { "get_index", Gui_GetIndex },
        { "delete_node", Gui_DeleteNode },
        { "new_box_node", Gui_NewBoxNode },
        { "new_pie_node", Gui_NewPieNode },
        { "new_text_node", Gui_NewTextNode },
        { "clone", Gui_Clone },
        { "clone_tree", Gui_CloneTree },
        { "get_parent", Gui_GetParent },
        { "set_parent", Gui_SetParent },
        { "move_above", Gui_MoveAbove },
        { "move_below", Gui_MoveBelow },
        { "reset_nodes", Gui_ResetNodes },
        { "set_render_order", Gui_SetRenderOrder },
        { "get_position", Gui_GetPosition },
        { "set_position", Gui_SetPosition },
        { "get_rotation", Gui_GetRotation },
        { "set_rotation", Gui_SetRotation },
        { "get_scale", Gui_GetScale },
        { "set_scale", Gui_SetScale },
        { "get_color", Gui_GetColor },
        { "set_color", Gui_SetColor },
        { "get_outline", Gui_GetOutline },
        { "set_outline", Gui_SetOutline },
        { "get_shadow", Gui_GetShadow },
        { "set_shadow", Gui_SetShadow },
        { "get_size", Gui_GetSize },
        { "set_size", Gui_SetSize },
        { "get_slice9", Gui_GetSlice9 },
        { "set_slice9", Gui_SetSlice9 },
        { "get_screen_position", Gui_GetScreenPosition },
        { "pick_node", Gui_PickNode },
        { "is_enabled", Gui_IsEnabled },
        { "set_enabled", Gui_SetEnabled },
        { "get_blend_mode", Gui_GetBlendMode },
        { "set_blend_mode", Gui_SetBlendMode },
        { "get_clipping_mode", Gui_GetClippingMode },
        { "set_clipping_mode", Gui_SetClippingMode },
        { "get_clipping_visible", Gui_GetClippingVisible },
        { "set_clipping_visible", Gui_SetClippingVisible },
        { "get_clipping_inverted", Gui_GetClippingInverted },
        { "set_clipping_inverted", Gui_SetClippingInverted },
        { "get_inherit_alpha", Gui_GetInheritAlpha },
        { "set_inherit_alpha", Gui_SetInheritAlpha },
        { "get_line_break", Gui_GetLineBreak },
        { "set_line_break", Gui_SetLineBreak },
        { "get_adjust_mode", Gui_GetAdjustMode },
        { "set_adjust_mode", Gui_SetAdjustMode },
        { "get_size_mode", Gui_GetSizeMode },
        { "set_size_mode", Gui_SetSizeMode },
        { "get_xanchor", Gui_GetXAnchor },
        { "set_xanchor", Gui_SetXAnchor },
        { "get_yanchor", Gui_GetYAnchor },
        { "set_yanchor", Gui_SetYAnchor },
        { "get_pivot", Gui_GetPivot },
        { "set_pivot", Gui_SetPivot },
        { "get_text", Gui_GetText },
        { "set_text", Gui_SetText },
        { "get_font", Gui_GetFont },
        { "set_font", Gui_SetFont },
        { "get_layer", Gui_GetLayer },
        { "set_layer", Gui_SetLayer },
        { "get_layout", Gui_GetLayout },
        { "get_leading", Gui_GetLeading },
        { "set_leading", Gui_SetLeading },
        { "get_tracking", Gui_GetTracking },
        { "set_tracking", Gui_SetTracking },
        { "get_text_metrics", Gui_GetTextMetrics },
        { "get_text_metrics_from_node", Gui_GetTextMetricsFromNode },
        { "get_fill_angle", Gui_GetFillAngle },
        { "set_fill_angle", Gui_SetFillAngle },
        { "get_inner_radius", Gui_GetInnerRadius },
        { "set_inner_radius", Gui_SetInnerRadius },
        { "get_outer_bounds", Gui_GetOuterBounds },
        { "set_outer_bounds", Gui_SetOuterBounds },
        { "get_perimeter_vertices", Gui_GetPerimeterVertices },
        { "set_perimeter_vertices", Gui_SetPerimeterVertices },
        { "get_width", Gui_GetWidth },
        { "get_height", Gui_GetHeight },
        { "show_keyboard", Gui_ShowKeyboard },
        { "hide_keyboard", Gui_HideKeyboard },
        { "reset_keyboard", Gui_ResetKeyboard },
        { 0, 0 },
    };
}
