# Game-system tests on the test window: the render test fixture with its
# OpenGL setup, and the test resources compiled from fixtures/ into one folder
# (make_fixtures.py, texturec, texturesetc, protoc) with a font compiled by fontc.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../render/render_gl.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../graphics/basis_fixtures.cmake)

set(TN_GAMESYS_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/gamesys_fixtures)
file(GLOB TN_GAMESYS_FIXTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*)
file(GLOB TN_GAMESYS_PROTOS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/*.proto)
add_custom_command(
  OUTPUT ${TN_GAMESYS_FIXTURE_DIR}/fixtures.stamp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py
          --protoc ${PROTOC_EXECUTABLE} --proto-root ${PROJECT_SOURCE_DIR}/src --texturec $<TARGET_FILE:texturec>
          --texturesetc $<TARGET_FILE:texturesetc> --basis-dir ${TN_BASIS_FIXTURE_DIR}
          --src ${CMAKE_CURRENT_LIST_DIR}/fixtures --out ${TN_GAMESYS_FIXTURE_DIR} --stamp ${TN_GAMESYS_FIXTURE_DIR}/fixtures.stamp
  DEPENDS ${TN_GAMESYS_FIXTURE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
          ${PROJECT_SOURCE_DIR}/tools/tnimage.py
          ${TN_GAMESYS_PROTOS} texturec texturesetc tn_basis_fixtures ${TN_BASIS_FIXTURE_STAMP}
  COMMENT "Compiling the game-system test resources"
  VERBATIM)
set(TN_FONT_FILES)
tn_font(${TN_GAMESYS_FIXTURE_DIR}/sans.fontc FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf MATERIAL /font.materialc
        ARGS --chars "AB")
tn_font(${TN_GAMESYS_FIXTURE_DIR}/sans_font2.fontc FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf MATERIAL /font2.materialc
        ARGS --chars "AB")
tn_font(${TN_GAMESYS_FIXTURE_DIR}/sans_big.fontc FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf MATERIAL /font.materialc
        ARGS --chars "AB" --size 32)
add_custom_target(tn_gamesys_fixtures DEPENDS ${TN_GAMESYS_FIXTURE_DIR}/fixtures.stamp ${TN_FONT_FILES})

# tn_gamesys_test(source [LIBS ...])
function(tn_gamesys_test source)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  tn_test(gamesys ${source}
    LIBS graphics render_debug_shaders tn_graphics_test_shaders graphics_tdf OpenGL::GL ${ARG_LIBS}
    LABELS ${ARG_LABELS}
    WINDOW)
  add_dependencies(${TN_LAST_TEST} tn_gamesys_fixtures)
  target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GAMESYS_FIXTURE_DIR="${TN_GAMESYS_FIXTURE_DIR}"
    TN_GAMESYS_FIXTURE_SOURCE_DIR="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fixtures")
  set(TN_LAST_TEST ${TN_LAST_TEST} PARENT_SCOPE)
endfunction()
