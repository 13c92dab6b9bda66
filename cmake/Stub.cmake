# A stub must carry its own size on disk as its payload offset. It is linked twice: a probe
# with the offset 0 is measured, then the stub is linked from the same objects with the
# measured value; the value's width is fixed, so the size cannot move. So are the paths of the
# two sources' lengths (probe/ and final/), which instrumentation keeps as text in the stub. A
# check after the link proves that the record occurs once and holds the file's size.
#
# selfpack_add_stub(target [DYNAMIC]): DYNAMIC links the C and C++ libraries as shared
# libraries, as does any build with instrumentation (SELFPACK_INSTRUMENTED).
#
# On Windows the stub carries its application manifest as a resource.

if(WIN32)
  enable_language(RC)
endif()

function(selfpack_add_stub target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DYNAMIC" "" "")
  set(template ${PROJECT_SOURCE_DIR}/stub/payload_offset.cpp.in)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target})

  add_library(${target}_main OBJECT stub/extract_app.cpp platform/entry_${SELFPACK_PLATFORM}.cpp)
  target_link_libraries(${target}_main PRIVATE selfpack_core)
  selfpack_warnings(${target}_main)

  foreach(n 0 1 2 3)
    set(OFFSET_BYTE${n} 0)
  endforeach()
  configure_file(${template} ${gen}/probe/payload_offset.cpp @ONLY)
  set(resources "")
  if(WIN32)
    set(resources ${PROJECT_SOURCE_DIR}/stub/stub.rc)
    set_property(SOURCE ${resources} APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/stub/stub.manifest)
  endif()
  add_executable(${target}_probe ${gen}/probe/payload_offset.cpp ${resources})
  add_custom_command(OUTPUT ${gen}/final/payload_offset.cpp
    COMMAND ${CMAKE_COMMAND} -DSTUB=$<TARGET_FILE:${target}_probe> -DTEMPLATE=${template}
            -DOUTPUT=${gen}/final/payload_offset.cpp -P ${PROJECT_SOURCE_DIR}/cmake/MeasureStub.cmake
    DEPENDS ${target}_probe ${template} ${PROJECT_SOURCE_DIR}/cmake/MeasureStub.cmake
    COMMENT "Measuring ${target}")
  add_executable(${target} ${gen}/final/payload_offset.cpp ${resources})

  foreach(t ${target}_probe ${target})
    target_link_libraries(${t} PRIVATE ${target}_main selfpack_core)
    # No debug information and no symbols: the size on disk is the payload offset.
    target_link_options(${t} PRIVATE -s)
    if(NOT arg_DYNAMIC AND NOT SELFPACK_INSTRUMENTED)
      target_link_options(${t} PRIVATE -static)
    endif()
    if(WIN32)
      # GUI subsystem, so that no console window opens; no time stamp, so that the same
      # sources give the same stub.
      target_link_options(${t} PRIVATE -mwindows -Wl,--no-insert-timestamp)
    endif()
  endforeach()
  if(WIN32)
    find_program(SELFPACK_PERL perl REQUIRED)
    foreach(t ${target}_probe ${target})
      add_custom_command(TARGET ${t} POST_BUILD
        COMMAND ${SELFPACK_PERL} ${PROJECT_SOURCE_DIR}/cmake/ClearPeChecksum.pl $<TARGET_FILE:${t}>)
    endforeach()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DSTUB=$<TARGET_FILE:${target}> -P ${PROJECT_SOURCE_DIR}/cmake/CheckStub.cmake)
endfunction()
