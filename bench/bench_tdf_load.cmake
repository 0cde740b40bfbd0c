# The same schema through our generator and through protoc's C++ output.
find_package(Protobuf REQUIRED)
tn_tdf_schema(bench_scene_tdf ROOT ${PROJECT_SOURCE_DIR}/bench PROTOS bench_scene.proto)
set(PB_OUT ${CMAKE_CURRENT_BINARY_DIR}/pb)
file(MAKE_DIRECTORY ${PB_OUT})
add_custom_command(
  OUTPUT ${PB_OUT}/bench_scene.pb.cc ${PB_OUT}/bench_scene.pb.h
  COMMAND ${PROTOC_EXECUTABLE} -I${PROJECT_SOURCE_DIR}/bench --cpp_out=${PB_OUT} ${PROJECT_SOURCE_DIR}/bench/bench_scene.proto
  DEPENDS ${PROJECT_SOURCE_DIR}/bench/bench_scene.proto
  COMMENT "Generating bench_scene.pb.cc")
add_library(bench_scene_pb STATIC ${PB_OUT}/bench_scene.pb.cc)
target_include_directories(bench_scene_pb SYSTEM PUBLIC ${PB_OUT})
target_link_libraries(bench_scene_pb PUBLIC protobuf::libprotobuf)
target_link_libraries(tn_${stem} PRIVATE bench_scene_tdf bench_scene_pb)
