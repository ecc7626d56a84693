# SPDX-License-Identifier: Apache-2.0
# Run by CPack on the staged tree of each package before it is built, to do
# what Debian's own tools would: strip the programs (symbols, .comment and
# .note sections) and compress the manual pages and the changelog with
# gzip -9n.
foreach(dir IN LISTS CPACK_BOX_BINDIRS)
  file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}/*${dir}/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_BOX_STRIP} --remove-section=.comment --remove-section=.note
                            --strip-unneeded ${program}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip ${program} failed")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE pages ${CPACK_TEMPORARY_DIRECTORY}/*${CPACK_BOX_MANDIR}/man*/*)
file(GLOB changelogs ${CPACK_TEMPORARY_DIRECTORY}/*${CPACK_BOX_DOCROOT}/*/changelog)
foreach(file IN LISTS pages changelogs)
  if(NOT file MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip -9n ${file} failed")
    endif()
  endif()
endforeach()
