// The one translation unit holding the stb_image decoder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wdouble-promotion"

// Decoded pixels come from the C heap: tnImage::Free releases them with free().
#define STBI_MALLOC(size) malloc(size)
#define STBI_REALLOC(p, size) realloc(p, size)
#define STBI_FREE(p) free(p)
// Scripts rely on PNG and JPEG; the other decoders are left out.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION

// A JPEG scan that runs out of data before its last block makes the decoder
// take more bits than it holds, so its bit count goes below 0, and its next
// refill shifts by 32 or more: undefined, although the value shifted is 0
// then (no bytes are read past a marker). Every call of the refill goes
// through GrowCheckedBuffer, which first counts the bits taken past the end
// as none; the decoder's own refill keeps its code under another name. The
// macro tells the definition (its argument starts with the type name) from
// the calls (their argument is a plain name) by pasting the first token onto
// a probe.
namespace
{
    template <typename Jpeg>
    void GrowCheckedBuffer(Jpeg* j);
}
#define TN_STBI_PROBE_stbi__jpeg ~, 1,
#define TN_STBI_SECOND(a, b, ...) b
#define TN_STBI_IS_DEFINITION(...) TN_STBI_SECOND(__VA_ARGS__, 0, ~)
#define TN_STBI_CAT_(a, b) a##b
#define TN_STBI_CAT(a, b) TN_STBI_CAT_(a, b)
#define TN_STBI_GROW_1 stbi__grow_buffer_unchecked
#define TN_STBI_GROW_0 GrowCheckedBuffer
#define stbi__grow_buffer_unsafe(x) TN_STBI_CAT(TN_STBI_GROW_, TN_STBI_IS_DEFINITION(TN_STBI_CAT(TN_STBI_PROBE_, x)))(x)

// The PNG reader copies a zero-length chunk into a buffer it has not made
// yet: memcpy with a null pointer, undefined even for no bytes.
#include <string.h>
namespace
{
    void* CopyBytes(void* to, const void* from, size_t size)
    {
        return size ? memcpy(to, from, size) : to;
    }
}
#define memcpy(to, from, size) CopyBytes(to, from, size)

#include <stdlib.h>
#include <stb_image.h>

namespace
{
    template <typename Jpeg>
    void GrowCheckedBuffer(Jpeg* j)
    {
        if (j->code_bits < 0)
            j->code_bits = 0;
        stbi__grow_buffer_unchecked(j);
    }
}

#pragma GCC diagnostic pop
