#ifndef IBS_DEMO_TESTS_FAULT_INJECTION_H
#define IBS_DEMO_TESTS_FAULT_INJECTION_H

// Makes one call from the program's code into libcrypto, or into the C library's heap,
// fail on purpose. The linker's --wrap, or a copy of the program's library with those
// calls renamed, sends them through wrappers here; the functions wrapped are listed in
// faultable_calls.h.

#include <string>

namespace fault {

// Counts the calls of every wrapped function from now on, and fails the nth call of
// symbol (nth 0 fails none).
void arm(const std::string &symbol, int nth);

// Stops counting and failing.
void disarm();

// The calls of symbol counted since arm.
int calls(const std::string &symbol);

}  // namespace fault

#endif
