# The frontend build: build_frontend composes and checks every page from the page family
# folders of frontend/ and writes the embedded page table into the build tree before the server
# library is compiled; the page fragments the server fills in itself become C++ text constants.

set(_fe_tool_dir ${CMAKE_SOURCE_DIR}/tools/frontend)
set(_fe_generated ${CMAKE_BINARY_DIR}/src/generated)
set(_fe_output ${_fe_generated}/embedded_frontend.inc)
file(MAKE_DIRECTORY ${_fe_generated})

# The tool cannot link the server library, which needs the tool's output; it takes its own
# copy of the few shared helpers it uses.
add_library(corvale_frontend_common STATIC
  ${CMAKE_SOURCE_DIR}/src/common/text.cpp
  ${CMAKE_SOURCE_DIR}/src/common/regex.cpp
  ${CMAKE_SOURCE_DIR}/src/common/digest.cpp
  ${CMAKE_SOURCE_DIR}/src/common/json.cpp
  ${CMAKE_SOURCE_DIR}/src/common/atomic_file.cpp
  ${CMAKE_SOURCE_DIR}/src/common/file_inside.cpp
  ${CMAKE_SOURCE_DIR}/src/common/random.cpp
  ${CMAKE_SOURCE_DIR}/src/common/base85.cpp
  ${CMAKE_SOURCE_DIR}/src/common/zlib_stream.cpp)
target_include_directories(corvale_frontend_common PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(corvale_frontend_common PRIVATE ${CORVALE_WARNINGS})
target_link_libraries(corvale_frontend_common PUBLIC
  nlohmann_json::nlohmann_json ICU::uc ICU::i18n PkgConfig::PCRE2 OpenSSL::Crypto ZLIB::ZLIB)
corvale_unity_build(corvale_frontend_common 8)

# The composer and its checks, linked into the tool and into the tests (which get the shared
# helpers from the server library instead).
file(GLOB _fe_builder_sources CONFIGURE_DEPENDS ${_fe_tool_dir}/*.cpp)
list(REMOVE_ITEM _fe_builder_sources ${_fe_tool_dir}/build_frontend_main.cpp)
add_library(corvale_frontend_builder STATIC ${_fe_builder_sources})
target_include_directories(corvale_frontend_builder PUBLIC ${_fe_tool_dir} ${CMAKE_SOURCE_DIR}/src)
target_compile_options(corvale_frontend_builder PRIVATE ${CORVALE_WARNINGS})
target_compile_definitions(corvale_frontend_builder PRIVATE
  CORVALE_FRONTEND_ROOT="${CMAKE_SOURCE_DIR}"
  CORVALE_FRONTEND_OUTPUT="${_fe_output}")
target_link_libraries(corvale_frontend_builder PUBLIC nlohmann_json::nlohmann_json)
corvale_unity_build(corvale_frontend_builder 8)

# A development build (-DCORVALE_FRONTEND_FROM_SOURCE=ON) composes the pages from this source
# tree at run time; the default, packaged build reads only the embedded table.
option(CORVALE_FRONTEND_FROM_SOURCE "Serve the pages composed from the source tree (development)" OFF)
if(CORVALE_FRONTEND_FROM_SOURCE)
  target_compile_definitions(corvale-dock PRIVATE CORVALE_FRONTEND_FROM_SOURCE)
  target_link_libraries(corvale-dock PRIVATE corvale_frontend_builder corvale_core)
endif()

add_executable(build_frontend ${_fe_tool_dir}/build_frontend_main.cpp)
target_compile_options(build_frontend PRIVATE ${CORVALE_WARNINGS})
target_link_libraries(build_frontend PRIVATE corvale_frontend_builder corvale_frontend_common)
set_target_properties(build_frontend PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# A current table keeps its old time stamp, so the stamp file tells Ninja the step ran.
file(GLOB_RECURSE _fe_sources LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/*)
set(_fe_stamp ${CMAKE_BINARY_DIR}/embedded_frontend.stamp)
add_custom_command(
  OUTPUT ${_fe_stamp}
  BYPRODUCTS ${_fe_output}
  COMMAND build_frontend
  COMMAND ${CMAKE_COMMAND} -E touch ${_fe_stamp}
  DEPENDS build_frontend ${_fe_sources}
  COMMENT "Composing and embedding the frontend resources"
  VERBATIM)

# The page fragments the server fills in itself, one text constant per file (a split script's
# part folder gives one constant of the whole script). Named one by one: a family folder holds
# page sources of every kind, and only these become constants.
set(_fe_shared_names
  shared/action_text_icons.css shared/action_text_icons.js shared/autocomplete_policy.js shared/base_path.js
  shared/bottom_prompt.css shared/clipboard_write.js shared/console_empty_brand.css shared/console_empty_brand.js
  shared/console_lock_client.html shared/console_no_motion.css shared/console_toast.css shared/console_toast.js
  shared/context_submenu.js shared/escape_focus_release.js shared/f12_block.js shared/f12_shortcut.js
  shared/file_transfer.js shared/help_sponsor.css shared/local_backup_settings.js shared/login_cooldown.js
  shared/login_page.html shared/meeting_flow phone/newcomer_page.html shared/newcomer_row_editor.css
  shared/newcomer_row_editor.js shared/optional_font_probe.js shared/panel_cross_nav.js shared/password_policy.js
  shared/remote_access_settings.js shared/settings_controls.css shared/system_actions.js
  shared/text_input_context.js shared/update_card.html shared/update_card.js shared/workspace_wide_shortcut.js)
set(_fe_shared "")
set(_fe_shared_files "")
foreach(_name IN LISTS _fe_shared_names)
  set(_path ${CMAKE_SOURCE_DIR}/frontend/${_name})
  list(APPEND _fe_shared ${_path})
  if(IS_DIRECTORY ${_path})
    file(GLOB _parts CONFIGURE_DEPENDS ${_path}/*)
    list(APPEND _fe_shared_files ${_parts})
  else()
    list(APPEND _fe_shared_files ${_path})
  endif()
endforeach()
set(_fe_shared_output ${_fe_generated}/page_fragments_data.inc)
add_custom_command(
  OUTPUT ${_fe_shared_output}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_fe_shared_output} "-DINPUTS=${_fe_shared}" -DSOURCE_NOTE=frontend
    -DNAMESPACE=corvale::page_fragments
    -P ${_fe_tool_dir}/embed_text.cmake
  DEPENDS ${_fe_tool_dir}/embed_text.cmake ${_fe_shared_files}
  COMMENT "Embedding the page fragments"
  VERBATIM)

# The cloud song client's page fragments, pasted into the consoles as they are.
file(GLOB _fe_cloud_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/features/cloud_pages/*)
list(SORT _fe_cloud_pages)
set(_fe_cloud_output ${_fe_generated}/cloud_pages_data.inc)
add_custom_command(
  OUTPUT ${_fe_cloud_output}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_fe_cloud_output} "-DINPUTS=${_fe_cloud_pages}" -DSOURCE_NOTE=src/features/cloud_pages
    -DNAMESPACE=corvale::features::cloud::pages -DPAGE_FRAGMENTS=ON -P ${_fe_tool_dir}/embed_text.cmake
  DEPENDS ${_fe_tool_dir}/embed_text.cmake ${_fe_cloud_pages}
  COMMENT "Embedding the cloud song client's page fragments"
  VERBATIM)

add_custom_target(corvale_embedded_frontend DEPENDS ${_fe_stamp} ${_fe_shared_output} ${_fe_cloud_output})
add_dependencies(corvale_core corvale_embedded_frontend)

if(TARGET test_tools)
  # The builder uses the shared helpers of the server library, which must follow it.
  target_link_libraries(test_tools PRIVATE corvale_frontend_builder corvale_core)
  target_compile_definitions(test_tools PRIVATE
    CORVALE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVALE_BUILD_FRONTEND="$<TARGET_FILE:build_frontend>"
    CORVALE_EMBEDDED_OUTPUT="${_fe_output}")
  add_dependencies(test_tools build_frontend)
endif()

# The page scripts in a real Chromium (installed by tools/install-deps.sh --with-browser-tests).
if(CORVALE_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/browser/package.json)
  add_executable(browser_page_fixture ${CMAKE_SOURCE_DIR}/tests/browser/page_fixture.cpp)
  target_compile_options(browser_page_fixture PRIVATE ${CORVALE_WARNINGS})
  target_link_libraries(browser_page_fixture PRIVATE corvale_core)
  add_dependencies(browser_page_fixture corvale-dock)
  find_program(NODE_EXECUTABLE node)
  set(CORVALE_BROWSER_FILES 3 CACHE STRING "Browser test files that run at once")
  if(NODE_EXECUTABLE)
    # The spec reporter repeats every failure at the end, where a cut log still shows it.
    add_test(NAME browser
      COMMAND ${NODE_EXECUTABLE} --test --test-reporter=spec --test-concurrency=${CORVALE_BROWSER_FILES}
        ${CMAKE_SOURCE_DIR}/tests/browser/
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/browser)
    # Each file starts servers and Chromium of its own and keeps about one core busy. Below
    # eight cores the C++ programs alone leave the cores idle half the time, so there the suite
    # runs beside them, starts first and takes as many of ctest's places as it runs files at once.
    # From eight cores up the programs keep the cores busy by themselves, and the suite beside
    # them only starves the tests that weigh the server's processor time, so it runs alone. On two
    # cores, two files at a time beside the other programs, it takes about 820 s; the limit leaves
    # room above that.
    set(CORVALE_BROWSER_ALONE ON CACHE BOOL "The browser suite runs alone, after the other programs")
    if(CORVALE_BROWSER_ALONE)
      set(_browser_schedule RUN_SERIAL TRUE)
    else()
      set(_browser_schedule PROCESSORS ${CORVALE_BROWSER_FILES} COST 1000)
    endif()
    set_tests_properties(browser PROPERTIES TIMEOUT 1800 ${_browser_schedule}
      ENVIRONMENT "CORVALE_PAGE_FIXTURE=$<TARGET_FILE:browser_page_fixture>;CORVALE_BINARY=$<TARGET_FILE:corvale-dock>")
  endif()
endif()
