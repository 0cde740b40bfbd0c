include(${PROJECT_SOURCE_DIR}/tests/graphics/basis_fixtures.cmake)
tn_basis_fixtures_for(tn_${stem})
target_compile_definitions(tn_${stem} PRIVATE TN_BASISU_EXECUTABLE="${TN_BASISU_EXECUTABLE}")
