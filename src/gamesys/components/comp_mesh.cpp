// Meshes: the world and its shared vertex buffers, creation and destruction,
// messages, properties and the reload listener.
#include "gamesys/components/comp_mesh.h"

#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Manages mesh components, their overrides of material, textures and vertex buffer, and the
    // references that tie them to vertex buffers shared within the world. The pool stores pointers
    // to heap records and the user data holds the pool index. Changing a mesh's buffer or material
    // ends in SyncSharedVertexBuffer, which brings the held reference in line, and m_ReHash marks
    // the batch key as out of date. A reload listener registered with the world applies the same
    // two steps to each mesh that uses the reloaded resource.
    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");
    static const tnHash64 PROP_VERTICES = tnHashString64("vertices");


    // No reload callback is set. Reloads arrive through the listener registered in
    // CompMeshNewWorld, which also reacts when an overriding buffer, material or texture is
    // reloaded.
    void SetMeshCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompMeshNewWorld;
        type->m_DeleteWorldFunction = CompMeshDeleteWorld;
        type->m_CreateFunction = CompMeshCreate;
        type->m_DestroyFunction = CompMeshDestroy;
        type->m_AddToUpdateFunction = CompMeshAddToUpdate;
        type->m_UpdateFunction = CompMeshUpdate;
        type->m_RenderFunction = CompMeshRender;
        type->m_OnMessageFunction = CompMeshOnMessage;
        type->m_GetPropertyFunction = CompMeshGetProperty;
        type->m_SetPropertyFunction = CompMeshSetProperty;
    }

    // The pool returns a stored pointer, so a component's address stays the same for its whole
    // life.
    static MeshComponent* FromUserData(MeshWorld* world, const ComponentUserData* user_data)
    {
        return world->m_Components.Get((uint32_t)*user_data);
    }

    static bool IsLocalSpace(tnRender::Material* material)
    {
        return tnRender::GetMaterialVertexSpace(material) == tnRender::VERTEX_SPACE_LOCAL;
    }

    // Holds the one reference the component needs: on its effective buffer
    // while its effective material is in local space, else none. A new
    // reference is taken before the old one is given back.
    static void SyncSharedVertexBuffer(MeshWorld* world, MeshComponent* c, bool keep)
    {
        // Read even when keep is false, so the buffer in effect must still be alive at this point.
        BufferResource* buffer_resource = GetBufferResource(c);
        // Zero stands for no reference. With 0 held and a hash wanted, the code below only adds;
        // with a hash held and 0 wanted, it only releases.
        const tnHash64 wanted = keep && IsLocalSpace(GetMaterial(c)) ? buffer_resource->m_NameHash : 0;
        // A call with nothing changed leaves the counts alone, so callers need not check first.
        if (wanted == c->m_SharedBuffer)
            return;
        if (wanted)
            CompMeshAddVertexBuffer(world, buffer_resource);
        // Released by the remembered hash, since the buffer it was taken for may no longer be the
        // one in effect.
        if (c->m_SharedBuffer)
            CompMeshReleaseVertexBuffer(world, c->m_SharedBuffer);
        c->m_SharedBuffer = wanted;
    }

    // ---- world and life cycle

    CreateResult CompMeshNewWorld(const ComponentNewWorldParams* params)
    {
        MeshContext* context = (MeshContext*)params->m_Context;
        MeshWorld* world = new MeshWorld();
        world->m_ResourceFactory = context->m_Factory;
        world->m_GraphicsContext = tnRender::GetGraphicsContext(context->m_RenderContext);
        // Sets the limit that CompMeshCreate checks; the pool is not grown later.
        world->m_Components.SetCapacity(context->m_MaxMeshCount);
        world->m_RenderObjects.SetCapacity(context->m_MaxMeshCount);
        world->m_WorldVertexData = 0;
        world->m_WorldVertexDataSize = 0;
        world->m_VertexBufferBytes = 0;
        // The listener receives the world as its user data, so CompMeshDeleteWorld has to remove
        // it with the same function and the same pointer.
        tnResource::AddReloadListener(world->m_ResourceFactory, CompMeshOnResourceReloaded, world);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    // Callback for the table walk in CompMeshDeleteWorld. It deletes only the graphics buffer; the
    // entry itself goes with the table.
    static void DeleteTableVertexBuffer(MeshWorld*, const uint64_t*, MeshVertexBufferInfo* info)
    {
        tnGraphics::DeleteVertexBuffer(info->m_VertexBuffer);
    }

    CreateResult CompMeshDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        // Both lists hold graphics handles, which deleting the world would not release by itself.
        for (uint32_t i = 0; i < world->m_FrameVertexBuffers.Size(); ++i)
            tnGraphics::DeleteVertexBuffer(world->m_FrameVertexBuffers[i]);
        for (uint32_t i = 0; i < world->m_FreeVertexBuffers.Size(); ++i)
            tnGraphics::DeleteVertexBuffer(world->m_FreeVertexBuffers[i]);
        // Components are destroyed first, so the table is empty unless one leaked.
        world->m_ResourceToVertexBuffer.Iterate(DeleteTableVertexBuffer, world);
        // Null if no vertex memory was ever allocated, which free accepts.
        free(world->m_WorldVertexData);
        // Has to come before the delete, or a later reload would call the listener with a freed
        // world.
        tnResource::RemoveReloadListener(world->m_ResourceFactory, CompMeshOnResourceReloaded, world);
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompMeshCreate(const ComponentCreateParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        // Tested before anything is allocated, so the failure path has nothing to undo.
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Mesh could not be created since the buffer is full (%d).",
                         (int)world->m_Components.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        MeshComponent* c = new MeshComponent();
        // Leaves overrides, constants and flags at zero. A zero m_SharedBuffer tells
        // SyncSharedVertexBuffer that no reference is held yet.
        memset((void*)c, 0, sizeof(*c));
        const uint32_t index = world->m_Components.Alloc();
        world->m_Components.Set(index, c);
        c->m_Instance = params->m_Instance;
        // The placement relative to the game object, built from rotation and position only; no
        // scale goes in here.
        c->m_Local = Matrix4(Matrix3(params->m_Rotation), Vector3(params->m_Position));
        c->m_World = Matrix4::identity();
        c->m_Resource = (MeshResource*)params->m_Resource;
        c->m_Enabled = 1;
        // Replaces the identity once the instance and the local matrix are filled in.
        c->m_World = CompMeshWorldTransform(c);
        // Needs m_Resource, because with no overrides set the buffer and material in effect come
        // from there.
        SyncSharedVertexBuffer(world, c, true);
        // Computed at once, so a new mesh has its key without m_ReHash being raised.
        c->m_BatchKey = CompMeshBatchKey(c);
        *params->m_UserData = index;
        return CREATE_RESULT_OK;
    }

    // Tears down in a fixed order: the shared buffer reference, the override references, the
    // constants, the record and finally the pool index, which stays taken until nothing refers to
    // the record.
    CreateResult CompMeshDestroy(const ComponentDestroyParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        const uint32_t index = (uint32_t)*params->m_UserData;
        MeshComponent* c = world->m_Components.Get(index);
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        // The shared reference goes by path hash, before the resources it names are released.
        SyncSharedVertexBuffer(world, c, false);
        // Here and below only overrides are released. What comes with the mesh resource is not the
        // component's to give back.
        if (c->m_MaterialOverride)
            tnResource::Release(factory, c->m_MaterialOverride);
        for (uint32_t i = 0; i < MAX_MESH_TEXTURE_COUNT; ++i)
        {
            if (c->m_TextureOverrides[i])
                tnResource::Release(factory, c->m_TextureOverrides[i]);
        }
        if (c->m_BufferResourceOverride)
            tnResource::Release(factory, c->m_BufferResourceOverride);
        // Built by the component for its buffer override and not loaded as a resource, so it is
        // deleted directly instead of through the factory.
        if (c->m_VertexDeclarationOverride)
            tnGraphics::DeleteVertexDeclaration(c->m_VertexDeclarationOverride);
        DeleteRenderConstants(c->m_Constants);
        // The pool holds only the pointer, so the record has to be deleted separately from its
        // slot.
        delete c;
        world->m_Components.Free(index, true);
        return CREATE_RESULT_OK;
    }

    // Raises the flag that the memset in CompMeshCreate left at zero.
    CreateResult CompMeshAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData((MeshWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // ---- constants, messages and properties

    static bool GetConstantCallback(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        // The null test comes first because the constant set exists only after a first write.
        MeshComponent* c = (MeshComponent*)user_data;
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    // A constant not yet in the set starts from the resource's material.
    static void SetConstantCallback(void* user_data, uint64_t name_hash, const uint32_t* element_index, const PropertyValue& value)
    {
        MeshComponent* c = (MeshComponent*)user_data;
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        SetRenderConstant(c->m_Constants, c->m_Resource->m_Material, name_hash, element_index, value);
        c->m_ReHash = 1;
    }

    // Keeps a null pointer out of the %s in the error message for an unknown constant.
    static const char* SocketName(tnMessage::SocketId socket)
    {
        const char* name = tnMessage::GetSocketName(socket);
        return name ? name : "<unknown>";
    }

    // A message that matches no branch is ignored, and the result is OK in every case, a failed
    // set_constant included.
    UpdateResult CompMeshOnMessage(const ComponentOnMessageParams* params)
    {
        MeshComponent* c = FromUserData((MeshWorld*)params->m_World, params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE)
        {
            c->m_Enabled = 1;
        }
        else if (message->m_Id == MESSAGE_DISABLE)
        {
            c->m_Enabled = 0;
        }
        else if (message->m_Descriptor != 0 && message->m_Id == tnGameSystemTDF::SetConstant::m_TDFDescriptor->m_NameHash)
        {
            // The descriptor test in the condition comes before this cast, since data without a
            // descriptor cannot be taken for this structure.
            const tnGameSystemTDF::SetConstant* desc = (const tnGameSystemTDF::SetConstant*)message->m_Data;
            const PropertyValue value(Vector4(desc->m_Value.m_X, desc->m_Value.m_Y, desc->m_Value.m_Z, desc->m_Value.m_W));
            // Only an unknown name is reported; any other failure passes without a log line.
            if (SetMaterialConstant(c->m_Resource->m_Material, desc->m_NameHash, value, SetConstantCallback, c) == PROPERTY_RESULT_NOT_FOUND)
            {
                const tnMessage::URL& r = message->m_Receiver;
                LogMessageError(message, "'%s:%s#%s' has no constant named '%s'", SocketName(r.m_Socket), tnHashReverseSafe64(r.m_Path),
                                tnHashReverseSafe64(r.m_Fragment), tnHashReverseSafe64(desc->m_NameHash));
            }
        }
        else if (message->m_Descriptor != 0 && message->m_Id == tnGameSystemTDF::ResetConstant::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::ResetConstant* desc = (const tnGameSystemTDF::ResetConstant*)message->m_Data;
            // The key needs a refresh only if a constant was really removed. Resetting one that
            // was never set changes nothing.
            if (c->m_Constants && ClearRenderConstant(c->m_Constants, desc->m_NameHash))
                c->m_ReHash = 1;
        }
        return UPDATE_RESULT_OK;
    }

    // Compares the id with each PROP_TEXTURE entry and returns the matching texture slot, or -1 if
    // the id is not a texture property.
    static int32_t TextureIndex(tnHash64 id)
    {
        for (int32_t i = 0; i < MAX_MESH_TEXTURE_COUNT; ++i)
        {
            if (PROP_TEXTURE[i] == id)
                return i;
        }
        return -1;
    }

    // Named resource properties are tried first, and any other id is looked up as a material
    // constant. The resources reported are those in effect, so without an override the mesh's own
    // is returned.
    PropertyResult CompMeshGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        MeshComponent* c = FromUserData((MeshWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_VERTICES)
            return GetResourceProperty(factory, GetBufferResource(c), *out_property);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), *out_property);
        const int32_t texture = TextureIndex(id);
        if (texture >= 0)
            return GetResourceProperty(factory, GetTexture(c, (uint32_t)texture), *out_property);
        return GetMaterialConstant(GetMaterial(c), id, *out_property, false, GetConstantCallback, c);
    }

    // Replaces the buffer override by the loaded buffer the value names, with
    // a vertex declaration for it; on any failure the old override stays.
    static PropertyResult SetBufferOverride(MeshWorld* world, MeshComponent* c, tnResource::HFactory factory, const PropertyValue& value)
    {
        // Loaded into a local instead of straight into the override, so the old buffer stays in
        // place until its replacement is known to work.
        BufferResource* candidate = 0;
        PropertyResult r = SetResourceProperty(factory, value, EXT_HASH_BUFFERC, (void**)&candidate);
        if (r != PROPERTY_RESULT_OK)
            return r;
        c->m_ReHash = 1;
        // The same buffer was set again. The load took a second reference and the component needs
        // only one, so the extra one is given back and the declaration stays.
        if (candidate == c->m_BufferResourceOverride)
        {
            tnResource::Release(factory, candidate);
            return PROPERTY_RESULT_OK;
        }
        tnGraphics::HVertexDeclaration declaration = 0;
        uint32_t element_count = 0, stride = 0;
        // The last step that can fail. The override and its declaration are still untouched, so
        // only the candidate has to be released.
        if (!BuildVertexDeclaration(candidate, &declaration, &element_count, &stride))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error while building vertex declaration from new resource.");
            tnResource::Release(factory, candidate);
            return PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        // Remembered so that it can be released after the shared reference has moved on.
        BufferResource* previous = c->m_BufferResourceOverride;
        if (c->m_VertexDeclarationOverride)
            tnGraphics::DeleteVertexDeclaration(c->m_VertexDeclarationOverride);
        // These four fields describe one buffer and must change together, or the new buffer would
        // be read with the old layout.
        c->m_BufferResourceOverride = candidate;
        c->m_VertexDeclarationOverride = declaration;
        c->m_ElementCountOverride = element_count;
        c->m_VertSizeOverride = (uint16_t)stride;
        // The new buffer's reference is taken before the previous override goes.
        SyncSharedVertexBuffer(world, c, true);
        if (previous)
            tnResource::Release(factory, previous);
        return PROPERTY_RESULT_OK;
    }

    // Tests ids in the same order as CompMeshGetProperty, so an id reaches the same kind of
    // property in both.
    PropertyResult CompMeshSetProperty(const ComponentSetPropertyParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        MeshComponent* c = FromUserData(world, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        const PropertyValue& value = params->m_Value;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_VERTICES)
            return SetBufferOverride(world, c, factory, value);
        if (id == PROP_MATERIAL)
        {
            PropertyResult r = SetResourceProperty(factory, value, EXT_HASH_MATERIALC, (void**)&c->m_MaterialOverride);
            if (r != PROPERTY_RESULT_OK)
                return r;
            c->m_ReHash = 1;
            // The new material may use another vertex space. Going from local to world space gives
            // the shared buffer reference back, and going the other way takes one.
            SyncSharedVertexBuffer(world, c, true);
            return PROPERTY_RESULT_OK;
        }
        const int32_t texture = TextureIndex(id);
        if (texture >= 0)
        {
            // TextureIndex returns a value below MAX_MESH_TEXTURE_COUNT, so it can index the
            // overrides directly.
            PropertyResult r = SetResourceProperty(factory, value, EXT_HASH_TEXTUREC, (void**)&c->m_TextureOverrides[texture]);
            if (r == PROPERTY_RESULT_OK)
                c->m_ReHash = 1;
            return r;
        }
        PropertyResult r = SetMaterialConstant(GetMaterial(c), id, value, SetConstantCallback, c);
        if (r == PROPERTY_RESULT_OK)
            c->m_ReHash = 1;
        return r;
    }

    // ---- reload

    // A replaced buffer's stream names and layout are new: the override's
    // declaration, which points at the names, is made again.
    static void RebuildOverrideDeclaration(MeshComponent* c)
    {
        if (c->m_VertexDeclarationOverride)
            tnGraphics::DeleteVertexDeclaration(c->m_VertexDeclarationOverride);
        // Cleared before the rebuild, so that a failed one leaves zeros instead of a deleted
        // handle with an outdated layout.
        c->m_VertexDeclarationOverride = 0;
        c->m_ElementCountOverride = 0;
        c->m_VertSizeOverride = 0;
        tnGraphics::HVertexDeclaration declaration = 0;
        uint32_t element_count = 0, stride = 0;
        if (!BuildVertexDeclaration(c->m_BufferResourceOverride, &declaration, &element_count, &stride))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error while building vertex declaration from new resource.");
            return;
        }
        c->m_VertexDeclarationOverride = declaration;
        c->m_ElementCountOverride = element_count;
        c->m_VertSizeOverride = (uint16_t)stride;
    }

    // Compares the reloaded resource by pointer with the mesh resource and with the material,
    // buffer and textures in effect, so its type need not be known. One reload may touch many
    // meshes, hence the walk over the whole pool.
    void CompMeshOnResourceReloaded(const tnResource::ReloadedCallbackParams* params)
    {
        MeshWorld* world = (MeshWorld*)params->m_UserData;
        const void* resource = params->m_Resource->m_Resource;
        tnArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            MeshComponent* c = components[i];
            bool uses = c->m_Resource == resource || GetMaterial(c) == resource || GetBufferResource(c) == resource;
            // Textures are looked at only if nothing matched before, and the loop stops at the
            // first match.
            for (uint32_t t = 0; t < MAX_MESH_TEXTURE_COUNT && !uses; ++t)
                uses = GetTexture(c, t) == resource;
            if (!uses)
                continue;
            c->m_ReHash = 1;
            // Only an overriding buffer has a declaration owned by the component, so a reload of
            // the mesh's own buffer rebuilds nothing here.
            if (c->m_BufferResourceOverride == resource)
                RebuildOverrideDeclaration(c);
            // A mesh or material reload may change the buffer or the vertex space.
            SyncSharedVertexBuffer(world, c, true);
        }
    }
}
