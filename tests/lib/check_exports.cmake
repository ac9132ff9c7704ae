# Fails unless LIBRARY exports exactly the functions of quenta.h.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TtWw] [A-Za-z_0-9]+" lines "${symbols}")
set(found)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [TtWw] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected GetECDriverDllVersion GetECFunDevInfo GetECHWMonitorInfo GetECSysPowerInfo
    Quenta_Close Quenta_GetLastError Quenta_Open Quenta_ReadBytes ReadByte WriteByte)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports: ${found}\nexpected: ${expected}")
endif()
