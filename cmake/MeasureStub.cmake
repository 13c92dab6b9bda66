# cmake -DSTUB=probe -DTEMPLATE=payload_offset.cpp.in -DOUTPUT=payload_offset.cpp -P MeasureStub.cmake
file(SIZE ${STUB} size)
foreach(n 0 1 2 3)
  math(EXPR OFFSET_BYTE${n} "(${size} >> (8 * ${n})) & 255")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
