# SPDX-License-Identifier: GPL-3.0-or-later
# Icon, version resource and manifest of the two Windows programs, made from
# the client's SVG icon (rsvg-convert, icotool) and the project's version.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(made ${CMAKE_BINARY_DIR}/packaging/windows)
set(icon ${made}/vantrel.ico)
set(svg ${CMAKE_SOURCE_DIR}/packaging/vantrel-client.svg)
set(sizes 16 24 32 48 64 256)
set(pngs)
foreach(size 16 24 32 48 64)
  list(APPEND pngs ${made}/icon-${size}.png)
endforeach()
# The largest stays PNG-compressed inside the icon, as Windows allows.
list(APPEND pngs -r ${made}/icon-256.png)
add_custom_command(OUTPUT ${icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${made}
  COMMAND ${CMAKE_COMMAND} -DRSVG=${RSVG_CONVERT} -DSVG=${svg} -DOUT=${made} "-DSIZES=${sizes}"
          -P ${CMAKE_CURRENT_LIST_DIR}/RenderIcons.cmake
  COMMAND ${ICOTOOL} -c -o ${icon} ${pngs}
  DEPENDS ${svg} ${CMAKE_CURRENT_LIST_DIR}/RenderIcons.cmake
  VERBATIM)
add_custom_target(windows_icon DEPENDS ${icon})

function(add_windows_resources target description)
  set(RC_NAME ${target})
  set(RC_DESCRIPTION ${description})
  set(RC_ICON ${icon})
  set(RC_MANIFEST ${made}/${target}.manifest)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program.manifest.in ${RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program.rc.in ${made}/${target}.rc @ONLY)
  set_source_files_properties(${made}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${icon};${RC_MANIFEST}")
  target_sources(${target} PRIVATE ${made}/${target}.rc)
  add_dependencies(${target} windows_icon)
endfunction()

add_windows_resources(Server "Vantrel lab screen sharing relay server")
add_windows_resources(Client "Vantrel lab screen sharing client")
