# cmake -DOUTPUT=file -DINPUTS=a;b;... -P embed_text.cmake
# Writes one C++ raw-string constant per input file, named after the file in capitals
# ("base_path.js" becomes BASE_PATH_JS_SOURCE).
set(_text "// Generated from frontend/shared; edit those files instead.\n")
foreach(_input IN LISTS INPUTS)
  get_filename_component(_name ${_input} NAME)
  string(TOUPPER "${_name}" _const)
  string(REGEX REPLACE "[^A-Z0-9]" "_" _const "${_const}")
  file(READ ${_input} _content)
  string(FIND "${_content}" ")corvale\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_input} holds the raw-string delimiter")
  endif()
  string(APPEND _text "inline constexpr std::string_view ${_const}_SOURCE = R\"corvale(${_content})corvale\";\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "${_text}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
