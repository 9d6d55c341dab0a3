#ifndef IBS_TESTS_SOFTHSM_TOKEN_H
#define IBS_TESTS_SOFTHSM_TOKEN_H

// A SoftHSM token in a folder of its own, labelled ibs-ca with PIN 1234, that holds the
// vectors' authority key (object ca, id 01, sensitive and not extractable, as softhsm2-util
// imports a key), a 3072-bit RSA key that is not of the profile (object e65537), and a small
// key made extractable and not sensitive (object loose), which softhsm2-util cannot import,
// so it is generated through the module. SOFTHSM2_CONF names the folder's configuration, for
// every program that the test then starts.

#include "tests/support/known_answers.h"
#include "tests/support/run_program.h"

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace softhsm {

inline const std::string module = "/usr/lib/softhsm/libsofthsm2.so";

// SoftHSM installed, and its module one that this build can load (a 32-bit build cannot
// load the 64-bit system's).
inline bool here()
{
    void *library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    dlclose(library);
    return run_program({"softhsm2-util", "--version"}, ".").status == 0;
}

// The URI of object in the token, with the PIN from pin_file.
inline std::string uri(const std::string &object, const std::string &pin_file = "pin",
                       const std::string &module_path = module)
{
    return "pkcs11:token=ibs-ca;object=" + object + ";type=private?module-path=" + module_path
           + "&pin-source=file:" + pin_file;
}

// Generates the loose key through the module, logged in as the user.
inline bool generate_loose()
{
    void *library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    CK_C_GetFunctionList get = nullptr;
    void *symbol = dlsym(library, "C_GetFunctionList");
    std::memcpy(&get, &symbol, sizeof(get));
    CK_FUNCTION_LIST *calls = nullptr;
    bool made = get != nullptr && get(&calls) == CKR_OK && calls->C_Initialize(nullptr) == CKR_OK;
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    CK_SESSION_HANDLE session = 0;
    made = made && calls->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count > 0
           && calls->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                   &session)
                  == CKR_OK;
    CK_UTF8CHAR pin[] = "1234";
    made = made && calls->C_Login(session, CKU_USER, pin, 4) == CKR_OK;
    CK_MECHANISM generate = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BYTE exponent[] = {1, 0, 1};
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    char label[] = "loose";
    CK_ATTRIBUTE public_half[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                                  {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                  {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)},
                                  {CKA_LABEL, label, 5}};
    CK_ATTRIBUTE private_half[] = {
        {CKA_TOKEN, &yes, sizeof(yes)},       {CKA_PRIVATE, &yes, sizeof(yes)},
        {CKA_SIGN, &yes, sizeof(yes)},        {CKA_SENSITIVE, &no, sizeof(no)},
        {CKA_EXTRACTABLE, &yes, sizeof(yes)}, {CKA_LABEL, label, 5}};
    CK_OBJECT_HANDLE public_key = 0;
    CK_OBJECT_HANDLE private_key = 0;
    made = made
           && calls->C_GenerateKeyPair(session, &generate, public_half, 4, private_half, 6,
                                       &public_key, &private_key)
                  == CKR_OK;
    if (calls != nullptr)
        calls->C_Finalize(nullptr);
    dlclose(library);
    return made;
}

// Makes the token in dir (its tokens/ folder and softhsm2.conf) and sets SOFTHSM2_CONF.
inline bool make(const std::filesystem::path &dir)
{
    std::filesystem::create_directories(dir / "tokens");
    std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                         << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    std::ofstream(dir / "pin") << "1234\n";
    std::ofstream(dir / "wrong.pin") << "0000\n";
    setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
    const std::string folder = dir.string();
    const auto import = [&](const std::string &key, const std::string &label,
                            const std::string &id) {
        return run_program({"softhsm2-util", "--import", key, "--token", "ibs-ca", "--label", label,
                            "--id", id, "--pin", "1234"},
                           folder)
                   .status
               == 0;
    };
    return run_program({"softhsm2-util", "--init-token", "--free", "--label", "ibs-ca", "--pin",
                        "1234", "--so-pin", "5678"},
                       folder)
                   .status
               == 0
           && import(known::path("authority.key"), "ca", "01")
           && import(std::string(IBS_TEST_KEYS) + "/rsa-e65537.key", "e65537", "02")
           && generate_loose();
}

}  // namespace softhsm

#endif
