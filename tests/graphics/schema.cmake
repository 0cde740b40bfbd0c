# Fixtures of every graphics message, encoded by protoc independently of our saver.
set(GRAPHICS_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/graphics_fixtures)
file(MAKE_DIRECTORY ${GRAPHICS_FIXTURE_DIR})
set(GRAPHICS_FIXTURES)
foreach(fixture cubemap path_settings platform_profile platform_profile_defaults:platform_profile shader_desc
                resource_binding shader texture_format_alternative texture_image image texture_profile texture_profiles)
  string(REPLACE ":" ";" parts ${fixture})
  list(GET parts 0 name)
  list(GET parts -1 message)
  add_custom_command(
    OUTPUT ${GRAPHICS_FIXTURE_DIR}/${name}.bin
    COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src --encode=tnGraphicsTDF.${message} graphics/graphics.proto
            < ${CMAKE_CURRENT_LIST_DIR}/schema/${name}.txt > ${GRAPHICS_FIXTURE_DIR}/${name}.bin
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/schema/${name}.txt ${PROJECT_SOURCE_DIR}/src/graphics/graphics.proto
    COMMENT "Encoding graphics fixture ${name}")
  list(APPEND GRAPHICS_FIXTURES ${GRAPHICS_FIXTURE_DIR}/${name}.bin)
endforeach()
add_custom_target(graphics_fixtures DEPENDS ${GRAPHICS_FIXTURES})

tn_test(graphics ${source} LIBS graphics_tdf)
add_dependencies(${TN_LAST_TEST} graphics_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GRAPHICS_FIXTURES="${GRAPHICS_FIXTURE_DIR}")
