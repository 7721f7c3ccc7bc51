# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` (and the Debian packages) put on a lab machine: the
# two programs in a private folder with links on the PATH, the server's
# systemd unit, the client's desktop entry, icon and login autostart, and the
# administrator's server_ip.txt. Tests, benchmarks and the demo stay out.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
include(GNUInstallDirs)

set(VANTREL_PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}/lib/vantrel")
set(VANTREL_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vantrel")
# systemd reads units from /lib/systemd/system and /usr/local/lib/systemd/system.
set(SYSTEMD_UNIT_DIR "" CACHE PATH "where the server's systemd unit goes (empty: by the prefix)")
set(unit_dir "${SYSTEMD_UNIT_DIR}")
if(NOT unit_dir AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "/lib/systemd/system")
elseif(NOT unit_dir)
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()

set(here ${CMAKE_CURRENT_LIST_DIR})
set(made ${CMAKE_BINARY_DIR}/packaging)
configure_file(${here}/vantrel-server.service.in ${made}/vantrel-server.service @ONLY)

foreach(program Server Client)
  install(TARGETS ${program} RUNTIME DESTINATION ${VANTREL_PROGRAM_DIR})
endforeach()

# The programs find server_ip.txt and their own folder through the resolved
# executable path, so plain symbolic links on the PATH are enough.
function(vantrel_install_link link target)
  install(CODE "
    set(link \"\$ENV{DESTDIR}${link}\")
    get_filename_component(folder \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${target}\")")
endfunction()

vantrel_install_link(${CMAKE_INSTALL_FULL_BINDIR}/vantrel-server ${VANTREL_PROGRAM_DIR}/Server)
install(FILES ${made}/vantrel-server.service DESTINATION ${unit_dir})
# The locked lab's drop-in, for the administrator to copy (docs/lab.md).
configure_file(${here}/vantrel-server-lab-key.conf.in ${made}/lab-key.conf @ONLY)
install(FILES ${made}/lab-key.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel)
# The teacher's password as the service's credential, a drop-in to copy too.
configure_file(${here}/vantrel-server-teacher.conf.in ${made}/teacher.conf @ONLY)
install(FILES ${made}/teacher.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel)
# The server's settings (a conffile of the package), every line commented
# but the default.
install(FILES ${here}/server.conf DESTINATION ${VANTREL_CONFIG_DIR})
install(FILES ${here}/vantrel-server.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

vantrel_install_link(${CMAKE_INSTALL_FULL_BINDIR}/vantrel-client ${VANTREL_PROGRAM_DIR}/Client)
# Commented out: discovery stays the default until an administrator pins
# the lab to its server.
install(FILES ${here}/server_ip.txt DESTINATION ${VANTREL_CONFIG_DIR})
vantrel_install_link(${VANTREL_PROGRAM_DIR}/server_ip.txt ${VANTREL_CONFIG_DIR}/server_ip.txt)
# A locked lab's key is the administrator's to copy in; until then the link
# leads nowhere, which the client takes as an open lab.
vantrel_install_link(${VANTREL_PROGRAM_DIR}/lab.key ${VANTREL_CONFIG_DIR}/lab.key)

install(FILES ${here}/vantrel-client.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${here}/vantrel-client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${here}/vantrel-client-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
        RENAME vantrel-client.desktop)
install(FILES ${here}/vantrel-client.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  add_custom_command(OUTPUT ${made}/vantrel-client.png
    COMMAND ${RSVG_CONVERT} -w 48 -h 48 -o ${made}/vantrel-client.png ${here}/vantrel-client.svg
    DEPENDS ${here}/vantrel-client.svg
    COMMENT "Drawing the 48 px icon")
  add_custom_target(client_icon ALL DEPENDS ${made}/vantrel-client.png)
  install(FILES ${made}/vantrel-client.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: the 48 px icon is not installed")
endif()
