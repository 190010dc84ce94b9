# The built-in images are kept as files in the repository and turned into Base64 texts
# at build time, so the program carries them without reading the disk.
set(_images ${CMAKE_SOURCE_DIR}/frontend/images)
set(_generated ${CMAKE_BINARY_DIR}/src/generated)
file(MAKE_DIRECTORY ${_generated})
add_custom_command(
  OUTPUT ${_generated}/image_assets_data.inc
  COMMAND sh ${CMAKE_SOURCE_DIR}/tools/embed_base64.sh ${_generated}/image_assets_data.inc
          FAVICON_BASE64 ${_images}/favicon.ico
          QRC_1_BASE64 ${_images}/QRC_1.png
          QRC_2_BASE64 ${_images}/QRC_2.png
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed_base64.sh ${_images}/favicon.ico ${_images}/QRC_1.png ${_images}/QRC_2.png
  VERBATIM)
# The web-app icons are shipped beside the executable, where the program looks for them.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/icon-192.png ${CMAKE_BINARY_DIR}/icon-512.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_images}/icon-192.png ${_images}/icon-512.png ${CMAKE_BINARY_DIR}
  DEPENDS ${_images}/icon-192.png ${_images}/icon-512.png
  VERBATIM)
add_custom_target(corvale_generated_assets DEPENDS
  ${_generated}/image_assets_data.inc ${CMAKE_BINARY_DIR}/icon-192.png ${CMAKE_BINARY_DIR}/icon-512.png)
