#ifndef IBS_COMMAND_OPTION_HANDLES_H
#define IBS_COMMAND_OPTION_HANDLES_H

// ibs's options, a handle each, by which the commands' rows declare them and the commands
// read them back. A handle is the same in every command that takes its option (--out is
// sign's SIG and setup's PREFIX); each command's rows say what it means there.

#include "programs/files/options.h"

namespace option {

constexpr Valued authority{0};
constexpr Valued fingerprint{1};
constexpr Valued id{2};
constexpr Valued id_file{3};
constexpr Valued key{4};
constexpr Valued ns{5};  // --namespace
constexpr Valued out{6};
constexpr Valued passphrase_file{7};
constexpr Valued new_passphrase_file{8};
constexpr Flag no_passphrase{9};
constexpr Flag force{10};
constexpr Valued signature{11};
constexpr Flag recursive{12};
constexpr Valued jobs{13};
constexpr Flag quiet{14};
constexpr Flag json{15};
constexpr Valued seed{16};
constexpr Valued manifest{17};
constexpr Flag skip_links{18};
constexpr Valued server{19};
constexpr Valued token_file{20};
constexpr Valued ca_file{21};
constexpr Valued pkcs11{22};
constexpr Flag email{23};
constexpr Valued code_file{24};
// ibs agent's and ibs add's.
constexpr Flag foreground{30};
constexpr Valued lifetime{31};
constexpr Flag list{32};
constexpr Valued remove{33};
constexpr Flag remove_all{34};

}  // namespace option

#endif
