include(${CMAKE_CURRENT_LIST_DIR}/bench_gamesys_visual.cmake)
target_link_libraries(tn_${stem} PRIVATE sound_record)
