// The operations of the graphics interface, one line each in the fixed order
// of the adapter's operation table (entry 0 first). Included inside namespace
// tnGraphics, with no include guard: each includer defines
//   TN_GRAPHICS_OP(name, return type, (parameters), (arguments))
// and this file makes from every line its public declaration (graphics.h),
// its table entry m_<name> (graphics_adapter.h), its forwarder (graphics.cpp)
// or an adapter's function and table fill. Three kinds of line fall back to
// TN_GRAPHICS_OP unless the includer tells them apart:
//   TN_GRAPHICS_OP_OVERLOAD(entry, name, ...)  the public function is an
//       overload named name; the table entry is m_<entry>
//   TN_GRAPHICS_OP_OPTIONAL(name, ...)  an adapter may leave the entry empty;
//       calling the forwarder then fails an assertion
//   TN_GRAPHICS_OP_NO_FORWARDER(name, ...)  the table entry only: the public
//       function of that name is written by hand
// Every macro is undefined at the end.

#ifndef TN_GRAPHICS_OP_OVERLOAD
#define TN_GRAPHICS_OP_OVERLOAD(entry, name, ret, params, args) TN_GRAPHICS_OP(entry, ret, params, args)
#endif
#ifndef TN_GRAPHICS_OP_OPTIONAL
#define TN_GRAPHICS_OP_OPTIONAL(name, ret, params, args) TN_GRAPHICS_OP(name, ret, params, args)
#endif
#ifndef TN_GRAPHICS_OP_NO_FORWARDER
#define TN_GRAPHICS_OP_NO_FORWARDER(name, ret, params, args) TN_GRAPHICS_OP(name, ret, params, args)
#endif

// 0-20: context, window and frame.
TN_GRAPHICS_OP(NewContext, HContext, (const ContextParams& params), (params))
TN_GRAPHICS_OP(DeleteContext, void, (HContext context), (context))
// The public Initialize also selects and installs the adapter.
TN_GRAPHICS_OP_NO_FORWARDER(Initialize, bool, (), ())
TN_GRAPHICS_OP(Finalize, void, (), ())
TN_GRAPHICS_OP(GetWindowRefreshRate, uint32_t, (HContext context), (context))
TN_GRAPHICS_OP(OpenWindow, WindowResult, (HContext context, const WindowParams& params), (context, params))
TN_GRAPHICS_OP(CloseWindow, void, (HContext context), (context))
TN_GRAPHICS_OP(IconifyWindow, void, (HContext context), (context))
TN_GRAPHICS_OP(GetWindowState, uint32_t, (HContext context, WindowState state), (context, state))
TN_GRAPHICS_OP(GetDisplayDpi, uint32_t, (HContext context), (context))
TN_GRAPHICS_OP(GetWidth, uint32_t, (HContext context), (context))
TN_GRAPHICS_OP(GetHeight, uint32_t, (HContext context), (context))
TN_GRAPHICS_OP(GetWindowWidth, uint32_t, (HContext context), (context))
TN_GRAPHICS_OP(GetWindowHeight, uint32_t, (HContext context), (context))
TN_GRAPHICS_OP(SetWindowSize, void, (HContext context, uint32_t width, uint32_t height), (context, width, height))
TN_GRAPHICS_OP(ResizeWindow, void, (HContext context, uint32_t width, uint32_t height), (context, width, height))
TN_GRAPHICS_OP(GetDefaultTextureFilters, void, (HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter),
               (context, out_min_filter, out_mag_filter))
TN_GRAPHICS_OP(BeginFrame, void, (HContext context), (context))
TN_GRAPHICS_OP(Flip, void, (HContext context), (context))
TN_GRAPHICS_OP(SetSwapInterval, void, (HContext context, uint32_t swap_interval), (context, swap_interval))
TN_GRAPHICS_OP(Clear, void,
               (HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil),
               (context, flags, red, green, blue, alpha, depth, stencil))

// 21-27: vertex buffers.
TN_GRAPHICS_OP(NewVertexBuffer, HVertexBuffer, (HContext context, uint32_t size, const void* data, BufferUsage usage),
               (context, size, data, usage))
TN_GRAPHICS_OP(DeleteVertexBuffer, void, (HVertexBuffer buffer), (buffer))
TN_GRAPHICS_OP(SetVertexBufferData, void, (HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage),
               (buffer, size, data, usage))
TN_GRAPHICS_OP(SetVertexBufferSubData, void, (HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data),
               (buffer, offset, size, data))
// Empty in the OpenGL adapter: must not be called there.
TN_GRAPHICS_OP_OPTIONAL(MapVertexBuffer, void*, (HVertexBuffer buffer), (buffer))
TN_GRAPHICS_OP_OPTIONAL(UnmapVertexBuffer, bool, (HVertexBuffer buffer), (buffer))
TN_GRAPHICS_OP(GetMaxElementsVertices, uint32_t, (HContext context), (context))

// 28-35: index buffers.
TN_GRAPHICS_OP(NewIndexBuffer, HIndexBuffer, (HContext context, uint32_t size, const void* data, BufferUsage usage),
               (context, size, data, usage))
TN_GRAPHICS_OP(DeleteIndexBuffer, void, (HIndexBuffer buffer), (buffer))
TN_GRAPHICS_OP(SetIndexBufferData, void, (HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage),
               (buffer, size, data, usage))
TN_GRAPHICS_OP(SetIndexBufferSubData, void, (HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data),
               (buffer, offset, size, data))
// Empty in the OpenGL adapter: must not be called there.
TN_GRAPHICS_OP_OPTIONAL(MapIndexBuffer, void*, (HIndexBuffer buffer), (buffer))
TN_GRAPHICS_OP_OPTIONAL(UnmapIndexBuffer, bool, (HIndexBuffer buffer), (buffer))
TN_GRAPHICS_OP(IsIndexBufferFormatSupported, bool, (HContext context, IndexBufferFormat format), (context, format))
TN_GRAPHICS_OP(GetMaxElementsIndices, uint32_t, (HContext context), (context))

// 36-45: vertex declarations and drawing.
TN_GRAPHICS_OP(NewVertexDeclaration, HVertexDeclaration, (HContext context, const VertexElement* elements, uint32_t count),
               (context, elements, count))
TN_GRAPHICS_OP_OVERLOAD(NewVertexDeclarationStride, NewVertexDeclaration, HVertexDeclaration,
                        (HContext context, const VertexElement* elements, uint32_t count, uint32_t stride),
                        (context, elements, count, stride))
TN_GRAPHICS_OP(SetStreamOffset, bool, (HVertexDeclaration declaration, uint32_t stream_index, uint32_t offset),
               (declaration, stream_index, offset))
TN_GRAPHICS_OP(DeleteVertexDeclaration, void, (HVertexDeclaration declaration), (declaration))
// Streams at the fixed attribute locations 0 .. count - 1.
TN_GRAPHICS_OP(EnableVertexDeclaration, void, (HContext context, HVertexDeclaration declaration, HVertexBuffer buffer),
               (context, declaration, buffer))
// Streams at the program's attribute locations, looked up again only when the program changed.
TN_GRAPHICS_OP_OVERLOAD(EnableVertexDeclarationProgram, EnableVertexDeclaration, void,
                        (HContext context, HVertexDeclaration declaration, HVertexBuffer buffer, HProgram program),
                        (context, declaration, buffer, program))
TN_GRAPHICS_OP(DisableVertexDeclaration, void, (HContext context, HVertexDeclaration declaration), (context, declaration))
TN_GRAPHICS_OP(HashVertexDeclaration, void, (tnHashState32* state, HVertexDeclaration declaration), (state, declaration))
// first is a byte offset into the index buffer.
TN_GRAPHICS_OP(DrawElements, void,
               (HContext context, PrimitiveType primitive, uint32_t first, uint32_t count, Type type, HIndexBuffer buffer),
               (context, primitive, first, count, type, buffer))
TN_GRAPHICS_OP(Draw, void, (HContext context, PrimitiveType primitive, uint32_t first, uint32_t count),
               (context, primitive, first, count))

// 46-63: shader programs and their constants.
TN_GRAPHICS_OP(NewVertexProgram, HVertexProgram, (HContext context, const tnGraphicsTDF::Shader* shader), (context, shader))
TN_GRAPHICS_OP(NewFragmentProgram, HFragmentProgram, (HContext context, const tnGraphicsTDF::Shader* shader), (context, shader))
TN_GRAPHICS_OP(NewProgram, HProgram, (HContext context, HVertexProgram vertex_program, HFragmentProgram fragment_program),
               (context, vertex_program, fragment_program))
TN_GRAPHICS_OP(DeleteProgram, void, (HContext context, HProgram program), (context, program))
TN_GRAPHICS_OP(ReloadVertexProgram, bool, (HVertexProgram program, const tnGraphicsTDF::Shader* shader), (program, shader))
TN_GRAPHICS_OP(ReloadFragmentProgram, bool, (HFragmentProgram program, const tnGraphicsTDF::Shader* shader), (program, shader))
TN_GRAPHICS_OP(DeleteVertexProgram, void, (HVertexProgram program), (program))
TN_GRAPHICS_OP(DeleteFragmentProgram, void, (HFragmentProgram program), (program))
TN_GRAPHICS_OP(GetShaderProgramLanguage, ShaderLanguage, (HContext context), (context))
TN_GRAPHICS_OP(EnableProgram, void, (HContext context, HProgram program), (context, program))
TN_GRAPHICS_OP(DisableProgram, void, (HContext context), (context))
TN_GRAPHICS_OP(ReloadProgram, bool, (HContext context, HProgram program, HVertexProgram vertex_program, HFragmentProgram fragment_program),
               (context, program, vertex_program, fragment_program))
// Length of the name written; *type is (Type)-1 for a type without a Type value.
TN_GRAPHICS_OP(GetUniformName, uint32_t, (HProgram program, uint32_t index, char* buffer, uint32_t buffer_size, Type* type),
               (program, index, buffer, buffer_size, type))
TN_GRAPHICS_OP(GetUniformCount, uint32_t, (HProgram program), (program))
// -1 when the program has no such active uniform.
TN_GRAPHICS_OP(GetUniformLocation, int32_t, (HProgram program, const char* name), (program, name))
TN_GRAPHICS_OP(SetConstantV4, void, (HContext context, const tnVMath::Vector4* data, int32_t location), (context, data, location))
// Four column vectors.
TN_GRAPHICS_OP(SetConstantM4, void, (HContext context, const tnVMath::Vector4* data, int32_t location), (context, data, location))
TN_GRAPHICS_OP(SetSampler, void, (HContext context, int32_t location, int32_t unit), (context, location, unit))

// 64-79: render state.
TN_GRAPHICS_OP(SetViewport, void, (HContext context, int32_t x, int32_t y, int32_t width, int32_t height),
               (context, x, y, width, height))
TN_GRAPHICS_OP(EnableState, void, (HContext context, State state), (context, state))
TN_GRAPHICS_OP(DisableState, void, (HContext context, State state), (context, state))
TN_GRAPHICS_OP(SetBlendFunc, void, (HContext context, BlendFactor source_factor, BlendFactor destination_factor),
               (context, source_factor, destination_factor))
TN_GRAPHICS_OP(SetColorMask, void, (HContext context, bool red, bool green, bool blue, bool alpha), (context, red, green, blue, alpha))
TN_GRAPHICS_OP(SetDepthMask, void, (HContext context, bool mask), (context, mask))
TN_GRAPHICS_OP(SetDepthFunc, void, (HContext context, CompareFunc func), (context, func))
TN_GRAPHICS_OP(SetScissor, void, (HContext context, int32_t x, int32_t y, int32_t width, int32_t height),
               (context, x, y, width, height))
TN_GRAPHICS_OP(SetStencilMask, void, (HContext context, uint32_t mask), (context, mask))
TN_GRAPHICS_OP(SetStencilFunc, void, (HContext context, CompareFunc func, uint32_t ref, uint32_t mask), (context, func, ref, mask))
TN_GRAPHICS_OP(SetStencilFuncSeparate, void, (HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask),
               (context, face_type, func, ref, mask))
TN_GRAPHICS_OP(SetStencilOp, void, (HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass),
               (context, sfail, dpfail, dppass))
TN_GRAPHICS_OP(SetStencilOpSeparate, void, (HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass),
               (context, face_type, sfail, dpfail, dppass))
TN_GRAPHICS_OP(SetCullFace, void, (HContext context, FaceType face_type), (context, face_type))
TN_GRAPHICS_OP(SetFaceWinding, void, (HContext context, FaceWinding face_winding), (context, face_winding))
TN_GRAPHICS_OP(SetPolygonOffset, void, (HContext context, float factor, float units), (context, factor, units))

// 80-85: render targets.
TN_GRAPHICS_OP(NewRenderTarget, HRenderTarget,
               (HContext context, uint32_t buffer_type_flags, const TextureCreationParams creation_params[MAX_BUFFER_TYPE_COUNT],
                const TextureParams params[MAX_BUFFER_TYPE_COUNT]),
               (context, buffer_type_flags, creation_params, params))
TN_GRAPHICS_OP(DeleteRenderTarget, void, (HRenderTarget render_target), (render_target))
// Null binds the window; the transient buffers of the target left are discarded.
TN_GRAPHICS_OP(SetRenderTarget, void, (HContext context, HRenderTarget render_target, uint32_t transient_buffer_types),
               (context, render_target, transient_buffer_types))
// The colour texture for BUFFER_TYPE_COLOR_BIT, null for every other type.
TN_GRAPHICS_OP(GetRenderTargetTexture, HTexture, (HRenderTarget render_target, BufferType buffer_type), (render_target, buffer_type))
TN_GRAPHICS_OP(GetRenderTargetSize, void, (HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height),
               (render_target, buffer_type, width, height))
TN_GRAPHICS_OP(SetRenderTargetSize, void, (HRenderTarget render_target, uint32_t width, uint32_t height),
               (render_target, width, height))

// 86-100: textures.
TN_GRAPHICS_OP(IsTextureFormatSupported, bool, (HContext context, TextureFormat format), (context, format))
TN_GRAPHICS_OP(NewTexture, HTexture, (HContext context, const TextureCreationParams& params), (context, params))
// A texture with a pending upload is deleted at a later Flip.
TN_GRAPHICS_OP(DeleteTexture, void, (HTexture texture), (texture))
TN_GRAPHICS_OP(SetTexture, void, (HTexture texture, const TextureParams& params), (texture, params))
// The caller keeps params.m_Data valid until the texture is no longer pending.
TN_GRAPHICS_OP(SetTextureAsync, void, (HTexture texture, const TextureParams& params), (texture, params))
TN_GRAPHICS_OP(SetTextureParams, void,
               (HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap),
               (texture, min_filter, mag_filter, uwrap, vwrap))
TN_GRAPHICS_OP(GetTextureResourceSize, uint32_t, (HTexture texture), (texture))
TN_GRAPHICS_OP(GetTextureWidth, uint16_t, (HTexture texture), (texture))
TN_GRAPHICS_OP(GetTextureHeight, uint16_t, (HTexture texture), (texture))
TN_GRAPHICS_OP(GetOriginalTextureWidth, uint16_t, (HTexture texture), (texture))
TN_GRAPHICS_OP(GetOriginalTextureHeight, uint16_t, (HTexture texture), (texture))
TN_GRAPHICS_OP(EnableTexture, void, (HContext context, uint32_t unit, HTexture texture), (context, unit, texture))
TN_GRAPHICS_OP(DisableTexture, void, (HContext context, uint32_t unit, HTexture texture), (context, unit, texture))
TN_GRAPHICS_OP(GetMaxTextureSize, uint32_t, (HContext context), (context))
// TEXTURE_STATUS_UPLOAD_PENDING while any level is still being uploaded.
TN_GRAPHICS_OP(GetTextureStatusFlags, uint32_t, (HTexture texture), (texture))

// 101-103: read-back, the application loop and native handles.
// Reads the requested width x height of the current read frame buffer as BGRA bytes.
TN_GRAPHICS_OP(ReadPixels, void, (HContext context, void* buffer, uint32_t buffer_size), (context, buffer, buffer_size))
TN_GRAPHICS_OP(RunApplicationLoop, void, (void* user_data, WindowStepMethod step_method, WindowIsRunning is_running),
               (user_data, step_method, is_running))
// 0 with the address of the native texture name, -2 for a null texture.
TN_GRAPHICS_OP(GetTextureHandle, int32_t, (HTexture texture, void** out_handle), (texture, out_handle))

// 104: a texture's type, fixed when it was made.
TN_GRAPHICS_OP(GetTextureType, TextureType, (HTexture texture), (texture))

#undef TN_GRAPHICS_OP
#undef TN_GRAPHICS_OP_OVERLOAD
#undef TN_GRAPHICS_OP_OPTIONAL
#undef TN_GRAPHICS_OP_NO_FORWARDER
