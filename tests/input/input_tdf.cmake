# Binding and gamepad files written as text and encoded by protoc,
# independently of our saver.
set(INPUT_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/input_fixtures)
file(MAKE_DIRECTORY ${INPUT_FIXTURE_DIR})
set(INPUT_FIXTURES)
foreach(fixture game.input_bindingc:game.input_binding:tnInputTDF.input_binding
                default.gamepadsc:default.gamepads:tnInputTDF.gamepad_maps)
  string(REPLACE ":" ";" parts ${fixture})
  list(GET parts 0 out)
  list(GET parts 1 name)
  list(GET parts 2 message)
  add_custom_command(
    OUTPUT ${INPUT_FIXTURE_DIR}/${out}
    COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/src --encode=${message} input/input.proto
            < ${CMAKE_CURRENT_SOURCE_DIR}/input/fixtures/${name}.txt > ${INPUT_FIXTURE_DIR}/${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/input/fixtures/${name}.txt ${PROJECT_SOURCE_DIR}/src/input/input.proto
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/src
    COMMENT "Encoding fixture ${out}")
  list(APPEND INPUT_FIXTURES ${INPUT_FIXTURE_DIR}/${out})
endforeach()
add_custom_target(input_fixtures DEPENDS ${INPUT_FIXTURES})

tn_test(input ${source})
add_dependencies(${TN_LAST_TEST} input_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_INPUT_FIXTURES="${INPUT_FIXTURE_DIR}")
