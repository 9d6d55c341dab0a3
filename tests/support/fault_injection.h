#ifndef IBS_DEMO_TESTS_FAULT_INJECTION_H
#define IBS_DEMO_TESTS_FAULT_INJECTION_H

// Makes one call from the program's code into libcrypto, the C library or the system fail
// on purpose. The tests link a copy of the program's libraries in which every call to a
// function that faultable_calls.h lists is renamed NAME -> __wrap_NAME (for a function
// imported from a DLL, the pointer it is called through -> __wrap_imp_NAME); the wrappers fail
// the planned call and hand every other one to NAME itself. The library's own calls are
// not in the copy, so they are never touched. The copy's calls to free are renamed too,
// so that the program's heap blocks can be counted back. The same wrappers can also stop
// the program before each call that changes the file system (the stop mode).

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fault {

// Counts the calls of every wrapped function from now on, and fails the nth call of
// symbol (nth 0 fails none), and with onward every later call of it too. The symbol "allocation"
// stands for every allocation: the program's calloc, and whatever counts itself with
// allocation_fails().
void arm(const std::string &symbol, int nth, bool onward = false);

// Fails the nth call of symbol too, beside what arm planned, until the next arm.
void also_fail(const std::string &symbol, int nth);

// Stops counting and failing.
void disarm();

// While one lives, the calls that take the most of a sweep's time answer copies of what they
// made first since it began, instead of doing it again: EVP_PKEY_generate its first key, and
// the derivations from a passphrase (PKCS8_encrypt_ex, under the first salt, and
// PKCS12_pbe_crypt_ex) their first output for the same inputs. What the program does after
// such a call is the same on any such key or encryption, and the clean run's count of those
// calls is that of these very results; each call is counted, and failed when planned, as ever.
struct ReusedWork {
    ReusedWork();
    ReusedWork(const ReusedWork &) = delete;
    ReusedWork &operator=(const ReusedWork &) = delete;
    ReusedWork(ReusedWork &&) = delete;
    ReusedWork &operator=(ReusedWork &&) = delete;
    ~ReusedWork();
};

// The calls of symbol counted since arm.
int calls(const std::string &symbol);

// The calls of every wrapped function counted since arm, by name.
std::map<std::string, int> all_calls();

// Each call site of the wrapped functions that ran since arm, in the order of their first
// calls, as the nth call of its function that reached it first.
std::vector<std::pair<std::string, int>> first_calls_of_each_site();

// Counts one allocation made outside the program's code (the library's, through a test's
// allocator) and says whether the plan fails it.
bool allocation_fails();

// The program's calloc blocks that it has not freed.
long live_blocks();

// What the program's use of a token left open since arm: the module's initialisations that it
// did not finalize and the sessions that it did not close (see faultable_token_calls.h).
int token_left_open();

// The stop mode, from now on: the program stops before each step of putting a file in
// place, and halfway through each write to a file that it created, so that a test can look
// at the folder there and kill it. At each stop it writes the step's name and a line feed
// to report and waits for one byte on go; once go is at its end, or report is gone, it runs
// on without stopping. The steps are POSIX's calls (see step_before in fault_injection.cpp).
// With only set, the program stops at the steps of that output alone (its last component):
// its other threads run on.
void stop_at_steps(int go, int report, const std::string &only = "");

// Fails every renameat2 with EINVAL from now on, as a file system without RENAME_NOREPLACE
// does.
void refuse_rename2();

}  // namespace fault

#endif
