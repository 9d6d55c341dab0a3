// The PKCS#11 calls of a token's module that the tests can make fail. The program reaches them
// through the function list that the module's C_GetFunctionList gives, which no renaming can
// reach: the wrapped dlsym answers C_GetFunctionList with one that gives a copy of the
// module's list, these calls in it replaced by wrappers (see fault_injection.cpp). Each line is
// FAULTABLE_PKCS11(name, parameter list, argument list); FAULTABLE_PKCS11_AFTER is a call that
// ends something (a session, an operation, the module's use), which is made before its failure
// is reported, as a module's own failure ends it too. A failure answers CKR_DEVICE_ERROR.

#include <p11-kit/pkcs11.h>

// clang-format off
// (the parameter lists keep the look of declarations)
FAULTABLE_PKCS11(C_Initialize, (CK_VOID_PTR args), (args))
FAULTABLE_PKCS11_AFTER(C_Finalize, (CK_VOID_PTR reserved), (reserved))
FAULTABLE_PKCS11(C_GetSlotList, (CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count),
                 (present, slots, count))
FAULTABLE_PKCS11(C_GetTokenInfo, (CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info), (slot, info))
FAULTABLE_PKCS11(C_OpenSession,
                 (CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session),
                 (slot, flags, application, notify, session))
FAULTABLE_PKCS11_AFTER(C_CloseSession, (CK_SESSION_HANDLE session), (session))
FAULTABLE_PKCS11(C_Login, (CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG size),
                 (session, user, pin, size))
FAULTABLE_PKCS11(C_FindObjectsInit, (CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR wanted, CK_ULONG count),
                 (session, wanted, count))
FAULTABLE_PKCS11(C_FindObjects,
                 (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR found, CK_ULONG most, CK_ULONG_PTR count),
                 (session, found, most, count))
FAULTABLE_PKCS11_AFTER(C_FindObjectsFinal, (CK_SESSION_HANDLE session), (session))
FAULTABLE_PKCS11(C_GetAttributeValue,
                 (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                  CK_ULONG count),
                 (session, object, attributes, count))
FAULTABLE_PKCS11(C_SignInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),
                 (session, mechanism, key))
FAULTABLE_PKCS11_AFTER(C_Sign,
                       (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG size, CK_BYTE_PTR signature,
                        CK_ULONG_PTR signature_size),
                       (session, data, size, signature, signature_size))
FAULTABLE_PKCS11(C_DecryptInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),
                 (session, mechanism, key))
FAULTABLE_PKCS11_AFTER(C_Decrypt,
                       (CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG size, CK_BYTE_PTR data,
                        CK_ULONG_PTR data_size),
                       (session, encrypted, size, data, data_size))
// clang-format on
