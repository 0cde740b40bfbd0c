# The game-system test resources compiled from fixtures/ into one folder
# (make_fixtures.py, texturec, texturesetc, protoc) with fonts compiled by
# fontc, the rig and particle fixtures that are resources among them: target
# tn_gamesys_fixtures, folder TN_GAMESYS_FIXTURE_DIR. Used by
# the game-system tests and fuzz targets.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../graphics/basis_fixtures.cmake)

find_program(OGGENC_EXECUTABLE oggenc REQUIRED)
set(TN_GAMESYS_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/gamesys_fixtures)
file(GLOB TN_GAMESYS_FIXTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/*
     ${CMAKE_CURRENT_LIST_DIR}/../rig/fixtures/*.txt ${CMAKE_CURRENT_LIST_DIR}/../particle/fixtures/*.txt)
file(GLOB TN_GAMESYS_PROTOS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/*.proto)
add_custom_command(
  OUTPUT ${TN_GAMESYS_FIXTURE_DIR}/fixtures.stamp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py
          --protoc ${PROTOC_EXECUTABLE} --proto-root ${PROJECT_SOURCE_DIR}/src --texturec $<TARGET_FILE:texturec>
          --texturesetc $<TARGET_FILE:texturesetc> --oggenc ${OGGENC_EXECUTABLE} --basis-dir ${TN_BASIS_FIXTURE_DIR}
          --src ${CMAKE_CURRENT_LIST_DIR}/fixtures --out ${TN_GAMESYS_FIXTURE_DIR} --stamp ${TN_GAMESYS_FIXTURE_DIR}/fixtures.stamp
          --rig-src ${CMAKE_CURRENT_LIST_DIR}/../rig/fixtures --particle-src ${CMAKE_CURRENT_LIST_DIR}/../particle/fixtures
  DEPENDS ${TN_GAMESYS_FIXTURE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py ${PROJECT_SOURCE_DIR}/tools/tnencode.py
          ${CMAKE_CURRENT_LIST_DIR}/../graphics/basis_make.py
          ${PROJECT_SOURCE_DIR}/tools/tnimage.py ${PROJECT_SOURCE_DIR}/tools/wavgen.py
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
