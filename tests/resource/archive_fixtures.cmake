# Fixtures of the archive, manifest and factory-archive tests, all made at
# build time: two throwaway RSA keys (never committed), and the test game of
# archive/game packed and signed by tnpack.
include_guard(GLOBAL)

find_program(TN_OPENSSL_EXECUTABLE openssl REQUIRED)

set(TN_ARCHIVE_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/resource_archive_fixtures)
set(TN_ARCHIVE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/archive)
set(keys ${TN_ARCHIVE_FIXTURE_DIR}/keys)

set(key_outputs)
foreach(name game other)
  add_custom_command(
    OUTPUT ${keys}/${name}.private.pem ${keys}/${name}/game.public.der
    COMMAND ${CMAKE_COMMAND} -E make_directory ${keys}/${name}
    COMMAND ${TN_OPENSSL_EXECUTABLE} genrsa -out ${keys}/${name}.private.pem 2048
    COMMAND ${TN_OPENSSL_EXECUTABLE} rsa -in ${keys}/${name}.private.pem -pubout -outform DER
            -out ${keys}/${name}/game.public.der
    COMMENT "Making the throwaway ${name} signing key"
    VERBATIM)
  list(APPEND key_outputs ${keys}/${name}.private.pem ${keys}/${name}/game.public.der)
endforeach()

tn_pack_archive(${TN_ARCHIVE_FIXTURE_DIR}/game/game
  FOLDER ${TN_ARCHIVE_SOURCE_DIR}/game
  ARGS --sign-key ${keys}/game.private.pem --openssl ${TN_OPENSSL_EXECUTABLE}
       --project demo --engine-version 1.0.0-test --engine-version 1.0.1-test
       --depends ${TN_ARCHIVE_SOURCE_DIR}/game.depends
       --file-mode /main/player.scriptc=stored --file-mode /main/level.scriptc=xtea
       --file-mode /shared/util.luac=lz4 --file-mode /main/tiles.texturec=lz4+xtea
  DEPENDS ${keys}/game.private.pem ${TN_ARCHIVE_SOURCE_DIR}/game.depends)
set(game_outputs ${TN_PACKED_FILES})

add_custom_command(
  OUTPUT ${TN_ARCHIVE_FIXTURE_DIR}/game/game.public.der
  COMMAND ${CMAKE_COMMAND} -E copy ${keys}/game/game.public.der ${TN_ARCHIVE_FIXTURE_DIR}/game/game.public.der
  DEPENDS ${keys}/game/game.public.der ${game_outputs}
  VERBATIM)

add_custom_target(tn_resource_archive_fixtures
  DEPENDS ${key_outputs} ${game_outputs} ${TN_ARCHIVE_FIXTURE_DIR}/game/game.public.der)

# tn_archive_test_setup(target): the fixtures and the programs a test runs.
function(tn_archive_test_setup target)
  add_dependencies(${target} tn_resource_archive_fixtures tnpack)
  target_compile_definitions(${target} PRIVATE
    TN_ARCHIVE_FIXTURES="${TN_ARCHIVE_FIXTURE_DIR}"
    TN_ARCHIVE_SOURCES="${TN_ARCHIVE_SOURCE_DIR}"
    TN_TNPACK="$<TARGET_FILE:tnpack>"
    TN_OPENSSL="${TN_OPENSSL_EXECUTABLE}"
    TN_PROTOC="${PROTOC_EXECUTABLE}"
    TN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}/src")
endfunction()
