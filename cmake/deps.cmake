# Third-party dependencies, all from Debian packages (tools/setup.sh).

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)

# stb ships headers only; the implementation lives in one of our own files.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(tn_stb INTERFACE)
target_include_directories(tn_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

if(TN_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(TN_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()

pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

# libvorbisfile: the Ogg Vorbis decoder the sound system prefers.
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)

# OpenAL Soft: the sound output device.
find_package(OpenAL REQUIRED)

# mbed TLS 2.28 ships neither CMake nor pkg-config files.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/ssl.h REQUIRED)
find_library(MBEDTLS_LIBRARY mbedtls REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(tn_mbedtls INTERFACE)
target_include_directories(tn_mbedtls SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(tn_mbedtls INTERFACE ${MBEDTLS_LIBRARY} ${MBEDX509_LIBRARY} ${MBEDCRYPTO_LIBRARY})

# The windowing library and OpenGL with GLU (error texts) for the graphics device.
find_package(glfw3 3.3 CONFIG REQUIRED)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
