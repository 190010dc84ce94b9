# The built-in sample data, so that a fresh build serves scripture and hymns from its first
# start: two English Bibles converted from Debian's public-domain SWORD modules and a small
# hymn database from the texts in tools/hymns/songs. They are build outputs in
# static_data beside the executable, made again only when a tool or an input changes.
pkg_check_modules(SWORD REQUIRED IMPORTED_TARGET sword)
set(CORVALE_SWORD_PATH /usr/share/sword CACHE PATH
    "SWORD library holding the modules engKJV2006eb and engWEB2015eb (Debian: sword-text-kjv, sword-text-web)")

set(_static_dir ${CMAKE_BINARY_DIR}/static_data)
file(MAKE_DIRECTORY ${_static_dir})

# The tools reuse the program's atomic file writer and text helpers, compiled on their own
# so that changes elsewhere in the program do not re-run the conversions.
add_library(corvale_static_data_support STATIC
  ${CMAKE_SOURCE_DIR}/src/common/atomic_file.cpp
  ${CMAKE_SOURCE_DIR}/src/common/file_inside.cpp
  ${CMAKE_SOURCE_DIR}/src/common/random.cpp
  ${CMAKE_SOURCE_DIR}/src/common/digest.cpp
  ${CMAKE_SOURCE_DIR}/src/common/text.cpp
  ${CMAKE_SOURCE_DIR}/tools/bible/sqlite_image.cpp)
target_include_directories(corvale_static_data_support PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(corvale_static_data_support PUBLIC SQLite::SQLite3 OpenSSL::Crypto ICU::uc ICU::i18n)

add_executable(corvale-bible-convert
  ${CMAKE_SOURCE_DIR}/tools/bible/convert_bible.cpp
  ${CMAKE_SOURCE_DIR}/tools/bible/sword_module.cpp
  ${CMAKE_SOURCE_DIR}/tools/bible/verse_text.cpp
  ${CMAKE_SOURCE_DIR}/tools/bible/book_table.cpp)
target_link_libraries(corvale-bible-convert PRIVATE corvale_static_data_support PkgConfig::SWORD)

add_executable(corvale-hymns-build ${CMAKE_SOURCE_DIR}/tools/hymns/build_hymns.cpp)
target_link_libraries(corvale-hymns-build PRIVATE corvale_static_data_support)

# The tools run during every build, so they are always optimised and never sanitised: under
# the sanitisers the SWORD rendering of two Bibles takes half a minute instead of seconds.
# The databases they write are checked by the scripture tests.
foreach(_tool corvale_static_data_support corvale-bible-convert corvale-hymns-build)
  set_target_properties(${_tool} PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
  target_compile_options(${_tool} PRIVATE ${CORVALE_WARNINGS} -O2)
endforeach()
set_target_properties(corvale-bible-convert corvale-hymns-build PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(_bible_outputs)
foreach(_bible "kjv|engKJV2006eb|King James Version" "web|engWEB2015eb|World English Bible")
  string(REPLACE "|" ";" _bible "${_bible}")
  list(GET _bible 0 _code)
  list(GET _bible 1 _module)
  list(GET _bible 2 _name)
  set(_conf ${CORVALE_SWORD_PATH}/mods.d/${_module}.conf)
  if(NOT EXISTS ${_conf})
    message(FATAL_ERROR "SWORD module ${_module} not found in ${CORVALE_SWORD_PATH}: run tools/install-deps.sh")
  endif()
  file(GLOB _module_files ${CORVALE_SWORD_PATH}/modules/texts/ztext/${_module}/*)
  add_custom_command(
    OUTPUT ${_static_dir}/${_code}.db
    COMMAND $<TARGET_FILE:corvale-bible-convert>
            --sword-path ${CORVALE_SWORD_PATH} --module ${_module}
            --code ${_code} --name ${_name} --lang en --out ${_static_dir}/${_code}.db
    DEPENDS corvale-bible-convert ${_conf} ${_module_files}
    COMMENT "Converting SWORD module ${_module} to static_data/${_code}.db"
    VERBATIM)
  list(APPEND _bible_outputs ${_static_dir}/${_code}.db)
endforeach()

file(GLOB _hymn_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/hymns/songs/*.txt)
add_custom_command(
  OUTPUT ${_static_dir}/Hymns.db
  COMMAND $<TARGET_FILE:corvale-hymns-build> --out ${_static_dir}/Hymns.db ${_hymn_sources}
  DEPENDS corvale-hymns-build ${_hymn_sources}
  COMMENT "Building static_data/Hymns.db"
  VERBATIM)

add_custom_target(corvale_static_data ALL DEPENDS ${_bible_outputs} ${_static_dir}/Hymns.db)
# The program looks for the data beside itself, so building it brings the data along.
add_dependencies(corvale-dock corvale_static_data)
