# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DRSVG=... -DSVG=... -DOUT=... -DSIZES="16;32" -P RenderIcons.cmake:
# one square PNG of the SVG per size.
foreach(size ${SIZES})
  execute_process(COMMAND ${RSVG} -w ${size} -h ${size} -o ${OUT}/icon-${size}.png ${SVG}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "rsvg-convert failed for ${size}")
  endif()
endforeach()
