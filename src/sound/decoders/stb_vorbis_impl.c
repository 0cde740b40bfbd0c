/* The one translation unit that compiles the Ogg Vorbis library. */
#include <stb_vorbis.h>
