# Fails unless every shared library that PROGRAM loads (an ELF file's NEEDED entries, a PE
# file's imported DLLs) matches ALLOWED, a regular expression tested on the upper-cased name.
# Run as: cmake -D OBJDUMP=... -D PROGRAM=... -D ALLOWED=... -P linked_libraries.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "(NEEDED +|DLL Name: )[^\n]+" entries "${headers}")
if(NOT entries)
    message(FATAL_ERROR "${PROGRAM} names no shared library at all")
endif()
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^(NEEDED +|DLL Name: )" "" library "${entry}")
    string(STRIP "${library}" library)
    string(TOUPPER "${library}" upper)
    if(upper MATCHES "${ALLOWED}")
        message(STATUS "loads ${library}")
    else()
        message(SEND_ERROR "loads ${library}, which it should not")
    endif()
endforeach()
