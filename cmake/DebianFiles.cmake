# Run by cpack on the files it is about to pack (CPACK_PRE_BUILD_SCRIPTS), for the .deb alone:
# what Debian's rules ask of a package's files and an install leaves as they are. The producer
# is stripped as dh_strip strips a program; the stubs never are, as a stub's size on disk is
# the payload offset recorded inside it. The manual page and the changelog are compressed as
# gzip -9n compresses (at most, with no name or time in the header), and lintian is told why
# the tags it would give and the package has reasons for stay.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(source ${CPACK_SELFPACK_SOURCE_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed")
  endif()
endfunction()

run(${CPACK_SELFPACK_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${root}/bin/selfpack)
file(COPY_FILE ${source}/doc/changelog ${root}/share/doc/selfpack/changelog)
foreach(file share/man/man1/selfpack.1 share/doc/selfpack/changelog)
  run(gzip -9nf ${root}/${file})
endforeach()
file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(COPY_FILE ${source}/cmake/selfpack.lintian-overrides ${root}/share/lintian/overrides/selfpack)
