# Lists the dynamic symbols that libtavo defines and compares them with the
# twelve functions of the public header and its extensions.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    list(APPEND found "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT found)
set(expected tavo_delete tavo_dump tavo_errmsg tavo_filetype tavo_find_rec tavo_forward
    tavo_inverse tavo_list tavo_load_file tavo_transform tavo_validate tavo_write_file
    # extensions: loading from memory, reports into strings
    tavo_load_buffer tavo_validate_str tavo_dump_str tavo_list_str tavo_free_str
    # extension: transformation with flags and per-point outcomes
    tavo_transform_ex
    # extension: the findings of validation, one struct each
    tavo_validate_ex tavo_free_findings
    # extension: the values at a point
    tavo_values)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
message(STATUS "exports: ${found}")
