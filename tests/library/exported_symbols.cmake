# The shared library exports the calls that ibs.h declares and nothing else: run as
# cmake -D NM=... -D LIBRARY=... -D HEADER=... -P exported_symbols.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "IBS_EXPORT[^;(]*[ *](ibs_[a-z_0-9]+)\\(" declarations "${header}")
set(declared)
foreach(declaration ${declarations})
    string(REGEX MATCH "ibs_[a-z_0-9]+\\($" name "${declaration}")
    string(REPLACE "(" "" name "${name}")
    list(APPEND declared ${name})
endforeach()
list(SORT declared)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} cannot list ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line ${lines})
    # "ADDRESS TYPE NAME@@VERSION"; the version's own absolute symbol is no call.
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND exported ${CMAKE_MATCH_2})
    endif()
endforeach()
list(SORT exported)

list(LENGTH declared count)
if(count LESS 29)
    message(FATAL_ERROR "only ${count} calls read from ${HEADER}: ${declared}")
endif()
if(NOT declared STREQUAL exported)
    message(FATAL_ERROR "declared: ${declared}\nexported: ${exported}")
endif()
