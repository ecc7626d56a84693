# Run by CPack on the staged tree of each package before it is built: Debian
# wants manual pages and the changelog compressed with gzip -9n.
file(GLOB_RECURSE pages ${CPACK_TEMPORARY_DIRECTORY}/*${CPACK_BOX_MANDIR}/man*/*)
file(GLOB_RECURSE changelogs ${CPACK_TEMPORARY_DIRECTORY}/*${CPACK_BOX_DOCDIR}/changelog)
foreach(file IN LISTS pages changelogs)
  if(NOT file MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip -9n ${file} failed")
    endif()
  endif()
endforeach()
