# cmake -DBUILD=dir -DWORK=dir -DVERSION=x.y.z -DSTATIC=ON|OFF -DWINDOWS=ON|OFF -P Debian.cmake:
# cpack makes a .deb of the build that says what it is, and dpkg installs it into a throwaway
# root (WORK/root, with a dpkg database of its own, so that the machine is left alone), where
# selfpack runs from the PATH and makes packages with the installed stubs, and purges it
# without a trace.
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
if(NOT EXISTS ${WORK}/root/usr/share/man/man1/selfpack.1)
  message(FATAL_ERROR "no manual page in the package")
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
