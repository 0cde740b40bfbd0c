# Gui script tests: the scripts are Lua text read at run time; dispatch.gui_script
# is also compiled to bytecode with luajit -b.
find_program(TN_LUAJIT_EXECUTABLE luajit REQUIRED)
set(TN_GUI_SCRIPT_DIR ${CMAKE_CURRENT_LIST_DIR}/scripts)
set(TN_GUI_BYTECODE ${CMAKE_CURRENT_BINARY_DIR}/gui_fixtures/dispatch.gui_script.bc)
add_custom_command(
  OUTPUT ${TN_GUI_BYTECODE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gui_fixtures
  COMMAND ${TN_LUAJIT_EXECUTABLE} -b ${TN_GUI_SCRIPT_DIR}/dispatch.gui_script ${TN_GUI_BYTECODE}
  DEPENDS ${TN_GUI_SCRIPT_DIR}/dispatch.gui_script
  COMMENT "Compiling gui script fixture dispatch.gui_script"
  VERBATIM)
add_custom_target(tn_gui_script_fixtures DEPENDS ${TN_GUI_BYTECODE})

tn_test(gui ${source})
add_dependencies(${TN_LAST_TEST} tn_gui_script_fixtures)
target_compile_definitions(${TN_LAST_TEST} PRIVATE TN_GUI_SCRIPT_DIR="${TN_GUI_SCRIPT_DIR}" TN_GUI_BYTECODE="${TN_GUI_BYTECODE}")
