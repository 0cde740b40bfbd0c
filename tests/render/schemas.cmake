# Render and material messages written as text and encoded by protoc,
# independently of our loader.
set(RENDER_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/render_fixtures)
file(MAKE_DIRECTORY ${RENDER_FIXTURE_DIR})
set(RENDER_FIXTURES)
foreach(fixture material_plain:tnMaterialTDF.material_desc:material material_local:tnMaterialTDF.material_desc:material
                render_prototype:tnRenderTDF.render_prototype_desc:render)
  string(REPLACE ":" ";" parts ${fixture})
  list(GET parts 0 name)
  list(GET parts 1 message)
  list(GET parts 2 schema)
  add_custom_command(
    OUTPUT ${RENDER_FIXTURE_DIR}/${name}.bin
    COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src --encode=${message} render/${schema}.proto
            < ${CMAKE_CURRENT_SOURCE_DIR}/render/fixtures/${name}.txt > ${RENDER_FIXTURE_DIR}/${name}.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/render/fixtures/${name}.txt ${PROJECT_SOURCE_DIR}/src/render/${schema}.proto
    COMMENT "Encoding fixture ${name}")
  list(APPEND RENDER_FIXTURES ${RENDER_FIXTURE_DIR}/${name}.bin)
endforeach()
add_custom_target(render_fixtures DEPENDS ${RENDER_FIXTURES})

tn_test(render ${source} LIBS material_tdf)
add_dependencies(${TN_LAST_TEST} render_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_RENDER_FIXTURES="${RENDER_FIXTURE_DIR}")
