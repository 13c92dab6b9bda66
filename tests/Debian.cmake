# cmake -DBUILD=dir -DWORK=dir -DVERSION=x.y.z -DSTATIC=ON|OFF -DWINDOWS=ON|OFF [-DLINTIAN=file]
#       -P Debian.cmake:
# cpack makes a .deb of the build that says what it is and that lintian (where given, on the
# static build) finds nothing in but the tags its overrides explain, and dpkg installs it
# into a throwaway root (WORK/root, with a dpkg database of its own, so that the machine is
# left alone), where selfpack runs from the PATH and makes packages with the installed stubs,
# with its licence, changelog and documentation beside, and purges it without a trace.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/root/var/lib/dpkg/info ${WORK}/root/var/lib/dpkg/updates)
file(TOUCH ${WORK}/root/var/lib/dpkg/status)

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

run("cpack" cpack -G DEB -B ${WORK} --config ${BUILD}/CPackConfig.cmake)
file(GLOB deb ${WORK}/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} .deb files: ${deb}")
endif()

# The control fields: the static build depends on nothing.
run("dpkg-deb -f" dpkg-deb -f ${deb} Package Version Depends)
string(REGEX REPLACE "[A-Za-z]+: " "" fields "${out}")
if(STATIC AND NOT fields STREQUAL "selfpack\n${VERSION}\n")
  message(FATAL_ERROR "the package says\n${out}")
endif()
run("dpkg-deb -f" dpkg-deb -f ${deb} Description)
if(NOT out MATCHES "^[a-z].*self-extracting")
  message(FATAL_ERROR "the package's description is '${out}'")
endif()
run("dpkg-deb -f" dpkg-deb -f ${deb} Multi-Arch Suggests)
if(NOT out STREQUAL "Multi-Arch: foreign\nSuggests: bash-completion\n")
  message(FATAL_ERROR "the package says\n${out}")
endif()

# lintian's tags on the package, the overridden ones aside (as root it warns of that on
# standard error): on the package as it is shipped, static and uninstrumented, which is
# what the overrides speak of.
if(LINTIAN AND STATIC)
  execute_process(COMMAND ${LINTIAN} -I --pedantic ${deb} OUTPUT_VARIABLE tags ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR tags)
    message(FATAL_ERROR "lintian -I --pedantic says (exit ${failed}):\n${tags}")
  endif()
endif()

# Outside a throwaway root dpkg would change the machine: its database and its log stay in it.
# The root holds no other package, so what the package depends on cannot be there.
set(dpkg dpkg --root=${WORK}/root --log=/dev/null --force-not-root --force-depends)
run("dpkg -i" ${dpkg} -i ${deb})
set(targets linux)
if(WINDOWS)
  list(APPEND targets windows)
endif()
foreach(target ${targets})
  run("the installed selfpack's create" env PATH=${WORK}/root/usr/bin:$ENV{PATH}
      selfpack create --target ${target} -o ${WORK}/package-${target} ${CMAKE_CURRENT_LIST_FILE})
endforeach()
run("the installed selfpack" env PATH=${WORK}/root/usr/bin:$ENV{PATH} selfpack --version)
if(NOT out STREQUAL "selfpack ${VERSION}\n")
  message(FATAL_ERROR "selfpack --version says '${out}'")
endif()
foreach(file share/man/man1/selfpack.1.gz share/doc/selfpack/copyright share/doc/selfpack/README.md
             share/doc/selfpack/selfpack.md)
  if(NOT EXISTS ${WORK}/root/usr/${file})
    message(FATAL_ERROR "not in the package: ${file}")
  endif()
endforeach()
# The changelog's last entry is this version's.
run("gzip -dc changelog.gz" gzip -dc ${WORK}/root/usr/share/doc/selfpack/changelog.gz)
file(WRITE ${WORK}/changelog "${out}")
run("dpkg-parsechangelog" dpkg-parsechangelog -l ${WORK}/changelog -S Version)
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "the changelog's last entry is of version ${out}, the package's ${VERSION}")
endif()

run("dpkg --purge" ${dpkg} --purge selfpack)
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${WORK}/root ${WORK}/root/*)
list(FILTER left EXCLUDE REGEX "^var(/lib(/dpkg(/.*)?)?)?$")
if(left)
  string(REPLACE ";" "\n  " left "${left}")
  message(FATAL_ERROR "dpkg --purge left\n  ${left}")
endif()
file(READ ${WORK}/root/var/lib/dpkg/status status)
if(status MATCHES "Package: selfpack")
  message(FATAL_ERROR "dpkg still knows the package after its purge:\n${status}")
endif()
