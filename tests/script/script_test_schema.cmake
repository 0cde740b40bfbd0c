# The test messages shared by the script runtime's C++ tests.
include_guard(GLOBAL)
tn_tdf_schema(script_test_schema ROOT ${PROJECT_SOURCE_DIR}/tests PROTOS script/script_test.proto DEPS vmath_tdf lua_tdf)
