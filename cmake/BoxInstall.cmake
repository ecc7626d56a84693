# SPDX-License-Identifier: Apache-2.0
# Install layout of the box (GNUInstallDirs): system daemons in sbin/ with a
# section 8 manual page, every other program in bin/ with a section 1 page.
#
#   box_install_program(<name> [DAEMON] [USAGE_ARGS <args...> | NO_USAGE]
#                       [COMPONENT <component>])
#
# installs the target <name> and its page <name>.1 (<name>.8 for a DAEMON)
# from the program's folder, in the component "box" (or <component>: a
# package of its own, such as the ground server's, which no box installs). The install test runs
# the program with USAGE_ARGS (none by default) to get its usage text and
# checks that the page's SYNOPSIS names every option in it; NO_USAGE is for
# a program that has no usage text. Paths stay relative to the prefix, so
# the same rules serve a host install, a package and a cross build.
include(GNUInstallDirs)

set(BOX_INSTALL_COMPONENT box)
set(BOX_PACKAGE_NAME satbox-userland)
set(BOX_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BOX_PACKAGE_NAME})
# A placeholder until the project has a maintainer address: the .invalid
# domain can never deliver mail to a stranger.
set(BOX_PACKAGE_MAINTAINER "Satbox userland developers <satbox-userland@maintainer.invalid>" CACHE STRING
    "Maintainer field of the packages")

function(box_install_program name)
  cmake_parse_arguments(P "DAEMON;NO_USAGE" "COMPONENT" "USAGE_ARGS" ${ARGN})
  if(NOT P_COMPONENT)
    set(P_COMPONENT ${BOX_INSTALL_COMPONENT})
  endif()
  if(P_DAEMON)
    set(section 8)
    set(destination ${CMAKE_INSTALL_SBINDIR})
  else()
    set(section 1)
    set(destination ${CMAKE_INSTALL_BINDIR})
  endif()
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/${name}.${section})
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${name}: an installed program needs its manual page ${page}")
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${destination} COMPONENT ${P_COMPONENT})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${P_COMPONENT})

  # name:section:usage arguments (joined by ","), or "-" for none, for the install test.
  if(P_NO_USAGE)
    set(usage -)
  else()
    list(JOIN P_USAGE_ARGS "," usage)
  endif()
  # The box's list keeps its name; another component's is BOX_INSTALLED_PROGRAMS_<component>.
  set(list BOX_INSTALLED_PROGRAMS)
  if(NOT P_COMPONENT STREQUAL BOX_INSTALL_COMPONENT)
    set(list BOX_INSTALLED_PROGRAMS_${P_COMPONENT})
  endif()
  set_property(GLOBAL APPEND PROPERTY ${list} "${name}:${section}:${usage}")
  set_property(GLOBAL APPEND PROPERTY BOX_PAGES ${page})
endfunction()
