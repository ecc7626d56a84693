# SPDX-License-Identifier: Apache-2.0
# Debian packages through CPack: satbox-userland (the programs, their pages,
# the service files) and, with -DBOX_INSTALL_SIM=ON, satbox-userland-sim.
# scripts/package builds them in a clean build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BOX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BOX_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${BOX_INSTALL_COMPONENT} ground)
if(BOX_INSTALL_SIM)
  list(APPEND CPACK_COMPONENTS_ALL sim)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOX_PACKAGE_MAINTAINER}")

# The first line of each description is the package's summary.
set(CPACK_DEBIAN_BOX_PACKAGE_NAME ${BOX_PACKAGE_NAME})
set(CPACK_DEBIAN_BOX_DESCRIPTION "userland programs of the satellite-terminal box
Monitors of the handset link (linkscope, primscope), the SBD bridge
(burstgate), IP over SBD (pktferry), the modem status daemon (statuslamp),
the serial lock-file manager (ttywarden), serial line tools (ttylines,
portpoke), a UDP test tool (netprobe), a handset command stub
(handsetcmd) and a reader of handset-link captures with a Wireshark
dissector (dplcat), with their manual pages, systemd units and init
scripts. The daemons are installed but not enabled.")
set(CPACK_DEBIAN_BOX_PACKAGE_CONTROL_EXTRA ${BOX_DEB_CONTROL_EXTRA})
set(CPACK_DEBIAN_BOX_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GROUND_PACKAGE_NAME ${GROUND_PACKAGE_NAME})
set(CPACK_DEBIAN_GROUND_DESCRIPTION "SBD ground server for a fleet of satellite-terminal boxes
sbdground takes every MO message the satellite network's gateway pushes
over TCP into per-box spool folders, sends each box's MT folder to the
gateway, and can publish and take the messages through an MQTT broker.
With pktferry on the same server it carries a box's IP tunnel to the
ground. For the operator's server, not for a box.")
set(CPACK_DEBIAN_GROUND_PACKAGE_CONTROL_EXTRA ${GROUND_DEB_CONTROL_EXTRA})
set(CPACK_DEBIAN_GROUND_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${BOX_PACKAGE_NAME}-sim)
set(CPACK_DEBIAN_SIM_DESCRIPTION "simulated box parts for development hosts
Stand-ins for the handset-link side, the modem side, the virtual-serial-port
control service, the status LED and IP peers, with the handset scenarios.
Not for a box.")

# Debian wants programs stripped as its own tools strip them, and manual
# pages and the changelog compressed with gzip -9n; a plain cmake --install
# leaves them as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/BoxDebFiles.cmake)
set(CPACK_BOX_STRIP ${CMAKE_STRIP})
set(CPACK_BOX_BINDIRS ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_SBINDIR})
set(CPACK_BOX_DOCROOT ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc)
set(CPACK_BOX_MANDIR ${CMAKE_INSTALL_FULL_MANDIR})
include(CPack)

# Where everything lands, for the install test and scripts/package (shell).
if(IS_ABSOLUTE ${BOX_INSTALL_SYSTEMDUNITDIR})
  set(box_unitdir ${BOX_INSTALL_SYSTEMDUNITDIR})
else()
  set(box_unitdir ${CMAKE_INSTALL_PREFIX}/${BOX_INSTALL_SYSTEMDUNITDIR})
endif()
# Writes the layout of one package's tree: its programs (the global property
# `programs_property`), daemons, documentation folder and, when given, the
# documents in it (check-tree knows the box's).
function(box_write_layout file programs_property daemons docdir)
  get_property(programs GLOBAL PROPERTY ${programs_property})
  list(JOIN programs " " programs)
  list(JOIN daemons " " daemons)
  set(docs "")
  if(ARGN)
    list(JOIN ARGN " " docs)
    set(docs "BOX_DOCS='${docs}'\n")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/${file}
"# name:section:usage arguments of every installed program
BOX_PROGRAMS='${programs}'
BOX_DAEMONS='${daemons}'
BOX_BINDIR='${CMAKE_INSTALL_FULL_BINDIR}'
BOX_SBINDIR='${CMAKE_INSTALL_FULL_SBINDIR}'
BOX_MANDIR='${CMAKE_INSTALL_FULL_MANDIR}'
BOX_SYSCONFDIR='${CMAKE_INSTALL_FULL_SYSCONFDIR}'
BOX_UNITDIR='${box_unitdir}'
BOX_DOCDIR='${CMAKE_INSTALL_PREFIX}/${docdir}'
${docs}")
endfunction()
box_write_layout(box-install-layout.sh BOX_INSTALLED_PROGRAMS "${BOX_DAEMONS}" ${BOX_DOCDIR})
box_write_layout(ground-install-layout.sh BOX_INSTALLED_PROGRAMS_ground "${GROUND_DAEMONS}" ${GROUND_DOCDIR}
                 copyright changelog)
