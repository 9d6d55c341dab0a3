# The shared library exports the calls that ibs.h declares and nothing else: run as
# cmake -D NM=... -D LIBRARY=... -D HEADER=... -P exported_symbols.cmake for an ELF shared
# object, with OBJDUMP=... instead of NM for a DLL, whose export table objdump -p prints.
file(READ ${HEADER} header)
string(REGEX MATCHALL "IBS_EXPORT[^;(]*[ *](ibs_[a-z_0-9]+)\\(" declarations "${header}")
set(declared)
foreach(declaration ${declarations})
    string(REGEX MATCH "ibs_[a-z_0-9]+\\($" name "${declaration}")
    string(REPLACE "(" "" name "${name}")
    list(APPEND declared ${name})
endforeach()
list(SORT declared)

set(exported)
if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${LIBRARY}")
    endif()
    # The names follow "[Ordinal/Name Pointer] Table", one "\t[   N] NAME" a line, up to a
    # blank line: a DLL that exports nothing has no such table at all.
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(\t\\[ *[0-9]+\\] [^\n]+\n)*"
           table "${listing}")
    string(REPLACE "\n" ";" lines "${table}")
    foreach(line ${lines})
        if(line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
            list(APPEND exported ${CMAKE_MATCH_1})
        endif()
    endforeach()
else()
    execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${NM} cannot list ${LIBRARY}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line ${lines})
        # "ADDRESS TYPE NAME@@VERSION"; the version's own absolute symbol is no call.
        if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
            list(APPEND exported ${CMAKE_MATCH_2})
        endif()
    endforeach()
endif()
list(SORT exported)

list(LENGTH declared count)
if(count LESS 29)
    message(FATAL_ERROR "only ${count} calls read from ${HEADER}: ${declared}")
endif()
if(NOT declared STREQUAL exported)
    message(FATAL_ERROR "declared: ${declared}\nexported: ${exported}")
endif()
