// What ibs costs against the library's RSA-3072 signature, the same security level, side by
// side in one run, for scripts/bench-ibs.sh. Every key is loaded once and warmed by one
// operation before anything is timed. Each round times every figure with the two sides
// alternating, and which side goes first alternates with the rounds, so that a round's
// ratio compares work done close together while the machine's load drifts; a figure is
// the median of its rounds' ratios. ibs's signing and verifying are also timed in process
// under ibs's clearing allocator against libcrypto's plain malloc and free, the two
// alternating as above: the benchmark gives libcrypto an allocator that does either, as it
// is told before each operation.
//
// Usage: ibs-cost IBS FOLDER ROUNDS DIGEST_MIB MACHINE
//   IBS         the ibs program to run
//   FOLDER      an empty folder to work in (keys, 2 x 1,000 small files, one large file)
//   ROUNDS      how many rounds
//   DIGEST_MIB  the size of the file digested through ibs sign and openssl dgst
//   MACHINE     what the machine is, for the table's caption

#include "library/formats/keys.h"
#include "library/formats/signature.h"
#include "library/profile/operations.h"
#include "library/profile/profile.h"
#include "programs/files/clearing_allocator.h"
#include "programs/files/descriptor.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/ibs/commands.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves its declaration to the program; glibc makes it in <unistd.h> as well.
extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

using Clock = std::chrono::steady_clock;

constexpr int repeats = 20;            // of each in-process operation in a round
constexpr int extraction_repeats = 8;  // extraction costs about five RSA signatures
constexpr std::size_t many_files = 1000;
constexpr std::size_t small_file_bytes = 1024;
constexpr std::size_t mib = std::size_t{1024} * 1024;
const std::string identity = "bench@example.org 2027";

// ---- libcrypto's allocator: ibs's clearing one, or the C heap's plain calls ----

// Which of the two the next operation runs under. The allocator's calls take no context, and
// the benchmark runs its operations on one thread.
bool clearing_now = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// libcrypto's own calls, as it makes them without an allocator given.
void *plain_malloc(std::size_t size, const char * /*file*/, int /*line*/)
{
    return size == 0 ? nullptr : std::malloc(size);
}

void plain_free(void *block, const char * /*file*/, int /*line*/)
{
    std::free(block);
}

void *plain_realloc(void *block, std::size_t size, const char *file, int line)
{
    if (block == nullptr)
        return plain_malloc(size, file, line);
    if (size == 0) {
        plain_free(block, file, line);
        return nullptr;
    }
    return std::realloc(block, size);
}

struct Calls {
    CRYPTO_malloc_fn malloc_fn = plain_malloc;
    CRYPTO_realloc_fn realloc_fn = plain_realloc;
    CRYPTO_free_fn free_fn = plain_free;
};

// ibs's, once libcrypto has been given them.
Calls &clearing_calls()
{
    static Calls calls;
    return calls;
}

// Both take their blocks from the C heap, so that either may free what the other allocated.
const Calls &calls_now()
{
    static const Calls plain;
    return clearing_now ? clearing_calls() : plain;
}

void *switched_malloc(std::size_t size, const char *file, int line)
{
    return calls_now().malloc_fn(size, file, line);
}

void *switched_realloc(void *block, std::size_t size, const char *file, int line)
{
    return calls_now().realloc_fn(block, size, file, line);
}

void switched_free(void *block, const char *file, int line)
{
    calls_now().free_fn(block, file, line);
}

// Before libcrypto allocates anything: ibs's allocator, whose calls are kept, and then the
// switch over it and the plain calls.
bool use_switched_allocator()
{
    Calls &calls = clearing_calls();
    if (!use_clearing_allocator())
        return false;
    CRYPTO_get_mem_functions(&calls.malloc_fn, &calls.realloc_fn, &calls.free_fn);
    return calls.malloc_fn != nullptr && calls.realloc_fn != nullptr && calls.free_fn != nullptr
           && CRYPTO_set_mem_functions(switched_malloc, switched_realloc, switched_free) == 1;
}

// Runs work under the clearing allocator, or the plain one.
template <class Operation> auto under(bool clearing, Operation operation)
{
    return [clearing, operation]() {
        clearing_now = clearing;
        const bool done = operation();
        clearing_now = false;
        return done;
    };
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---- The library's RSA-3072: e = 65537, RSASSA-PSS with SHA-256, through EVP ----

struct Rsa {
    PkeyPtr pkey;
    PkeyPtr pub;  // the verifier holds the public half alone
    PkeyCtxPtr sign;
    PkeyCtxPtr verify;
};

bool set_pss(EVP_PKEY_CTX *ctx)
{
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1
           && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1
           && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1;
}

bool make_rsa(Rsa &rsa)
{
    rsa.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{3072}));
    unsigned char *der = nullptr;
    const int length = rsa.pkey == nullptr ? 0 : i2d_PUBKEY(rsa.pkey.get(), &der);
    const Owned<unsigned char, free_openssl> owned(der);
    const unsigned char *at = der;
    if (length <= 0)
        return false;
    rsa.pub.reset(d2i_PUBKEY(nullptr, &at, length));
    if (rsa.pub == nullptr)
        return false;
    rsa.sign.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, rsa.pkey.get(), nullptr));
    rsa.verify.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, rsa.pub.get(), nullptr));
    return rsa.sign != nullptr && rsa.verify != nullptr && EVP_PKEY_sign_init(rsa.sign.get()) == 1
           && set_pss(rsa.sign.get()) && EVP_PKEY_verify_init(rsa.verify.get()) == 1
           && set_pss(rsa.verify.get());
}

// PSS signs SHA-256 of its message: here the file's digest M, as ibs signs it.
bool message_hash(const FileDigest &m, unsigned char (&hash)[32])
{
    unsigned int length = 0;
    return EVP_Digest(m.data(), m.size(), hash, &length, EVP_sha256(), nullptr) == 1
           && length == sizeof hash;
}

bool rsa_sign(const Rsa &rsa, const FileDigest &m, Bytes &signature)
{
    unsigned char hash[32];
    signature.resize(modulus_bytes);
    std::size_t length = signature.size();
    return message_hash(m, hash)
           && EVP_PKEY_sign(rsa.sign.get(), signature.data(), &length, hash, sizeof hash) == 1
           && length == signature.size();
}

bool rsa_verify(const Rsa &rsa, const FileDigest &m, const Bytes &signature)
{
    unsigned char hash[32];
    return message_hash(m, hash)
           && EVP_PKEY_verify(rsa.verify.get(), signature.data(), signature.size(), hash,
                              sizeof hash)
                  == 1;
}

// ---- ibs: its keys as files, loaded back through its readers ----

struct Ibs {
    std::string folder;
    AuthorityKey authority;
    AuthorityPublicKey pub;  // the verifier's
    BignumPtr i;             // the verifier's identity value
    UserKey user;
};

std::string path(const Ibs &ibs, const std::string &name)
{
    return ibs.folder + "/" + name;
}

// files/'s calls fail with the library's status and reason, and the profile's with a
// Status; the benchmark's steps pass on a why.
bool reason_kept(ibs_status status, const ibs_error &error, std::string &why)
{
    if (status == IBS_OK)
        return true;
    why = error.reason;
    return false;
}

bool reason_kept(const Status &status, std::string &why)
{
    if (status.ok())
        return true;
    why = status.why;
    return false;
}

Status no_passphrase(Bytes & /*passphrase*/)
{
    return {IBS_PASSPHRASE_NEEDED, "the benchmark's keys are not encrypted"};
}

bool write_keys(const Ibs &ibs, std::string &why)
{
    AuthorityKey made;
    UserKey user;
    Bytes key_text;
    Bytes user_text;
    ibs_error error{};
    return reason_kept(generate_authority_key(made), why)
           && reason_kept(encode_authority_key_file(made, nullptr, key_text), why)
           && reason_kept(extract_user_key(made, identity, user), why)
           && reason_kept(encode_user_key_file(user, nullptr, user_text), why)
           && reason_kept(
               put_file(path(ibs, "authority.key"), key_text, Secrecy::secret_file, false, error),
               error, why)
           && reason_kept(put_file(path(ibs, "authority.pub"),
                                   encode_authority_public_file(made.pub), Secrecy::public_file,
                                   false, error),
                          error, why)
           && reason_kept(
               put_file(path(ibs, "user.key"), user_text, Secrecy::secret_file, false, error),
               error, why);
}

bool load_keys(Ibs &ibs, std::string &why)
{
    Bytes text;
    ibs_error error{};
    const BnCtxPtr ctx(BN_CTX_new());
    ibs.i.reset(BN_new());
    return ctx != nullptr && ibs.i != nullptr
           && reason_kept(read_small_file(path(ibs, "authority.key"), text, error), error, why)
           && reason_kept(decode_authority_key_file(text, no_passphrase, ibs.authority), why)
           && reason_kept(read_small_file(path(ibs, "authority.pub"), text, error), error, why)
           && reason_kept(decode_authority_public_file(text, ibs.pub), why)
           && reason_kept(identity_value(ibs.i.get(), ibs.pub, identity, ctx.get()), why)
           && reason_kept(read_small_file(path(ibs, "user.key"), text, error), error, why)
           && reason_kept(decode_user_key_file(text, no_passphrase, ibs.user), why)
           && reason_kept(check_user_key(ibs.user), why);
}

// ---- The files that the program's calls work on ----

bool write_plain_file(const std::string &name, const Bytes &content, std::string &why)
{
    ScopedFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0 || !write_all(file.get(), content.data(), content.size()) || !file.close()) {
        why = name + ": cannot write";
        return false;
    }
    return true;
}

std::string small_name(const std::string &folder, std::size_t k)
{
    char name[16];
    (void)std::snprintf(name, sizeof name, "/f%04zu", k);
    return folder + name;
}

// folder/f0000 ... of random bytes.
bool write_small_files(const std::string &folder, std::vector<std::string> &names, std::string &why)
{
    Bytes content(small_file_bytes);
    if (::mkdir(folder.c_str(), 0755) != 0) {
        why = folder + ": cannot make the folder";
        return false;
    }
    for (std::size_t k = 0; k < many_files; ++k) {
        names.push_back(small_name(folder, k));
        if (RAND_bytes(content.data(), static_cast<int>(content.size())) != 1
            || !write_plain_file(names.back(), content, why))
            return false;
    }
    return true;
}

// The large file is synced once, so that its write-back lands in no round's durable writes.
bool write_large_file(const std::string &name, std::size_t mebibytes, std::string &why)
{
    Bytes block(mib);
    ScopedFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    bool written = file.valid() && RAND_bytes(block.data(), static_cast<int>(block.size())) == 1;
    for (std::size_t k = 0; written && k < mebibytes; ++k)
        written = write_all(file.get(), block.data(), block.size());
    if (!written || ::fsync(file.get()) != 0 || !file.close()) {
        why = name + ": cannot write";
        return false;
    }
    return true;
}

// The verifier's files: each small file with its signature beside it, which the in-process
// verification reads decoded.
struct Signed {
    std::vector<FileDigest> digests;
    std::vector<Signature> signatures;
};

bool sign_small_files(const Ibs &ibs, const std::vector<std::string> &names, Signed &made,
                      std::string &why)
{
    ibs_error error{};
    for (const std::string &name : names) {
        FileDigest m{};
        Signature signature;
        Bytes text;
        if (!reason_kept(hash_file(name, m, error), error, why)
            || !reason_kept(sign_digest(ibs.user, default_namespace, m, signature), why)
            || !reason_kept(encode_signature_file(signature, text), why)
            || !reason_kept(put_file(name + ".sig", text, Secrecy::public_file, false, error),
                            error, why))
            return false;
        made.digests.push_back(m);
        made.signatures.push_back(std::move(signature));
    }
    return true;
}

// ---- Child processes: wall time and peak resident memory ----

struct Ran {
    double seconds = 0;
    long max_rss_kib = 0;
};

// Runs command with its standard output thrown away; true when it exits 0.
bool run_quietly(const std::vector<std::string> &command, Ran &ran, std::string &why)
{
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        why = "cannot start " + command.front();
        return false;
    }
    pid_t pid = -1;
    int status = -1;
    rusage usage{};
    const Clock::time_point start = Clock::now();
    const bool ended =
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0
        && ::wait4(pid, &status, 0, &usage) == pid;
    ran.seconds = seconds_since(start);
    ran.max_rss_kib = usage.ru_maxrss;
    (void)posix_spawn_file_actions_destroy(&actions);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = command.front() + " " + command[1] + " failed";
        return false;
    }
    return true;
}

bool remove_signatures(const std::vector<std::string> &names, std::string &why)
{
    for (const std::string &name : names) {
        if (::unlink((name + ".sig").c_str()) != 0 && errno != ENOENT) {
            why = name + ".sig: cannot remove";
            return false;
        }
    }
    return true;
}

// One durable write of a small file, as put_file makes it without its checks: write, sync,
// rename into place, sync the folder.
bool durable_write(int folder, const std::string &name, const Bytes &content)
{
    const std::string temporary = "." + name + ".tmp";
    ScopedFd file(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    return file.valid() && write_all(file.get(), content.data(), content.size())
           && ::fsync(file.get()) == 0 && file.close()
           && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0
           && ::fsync(folder) == 0;
}

// The mean time of one durable write, from many_files of them made in folder and removed.
bool time_durable_writes(const std::string &folder, const Bytes &content, double &each,
                         std::string &why)
{
    ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool written = dir.valid();
    const Clock::time_point start = Clock::now();
    for (std::size_t k = 0; written && k < many_files; ++k)
        written = durable_write(dir.get(), "durable" + std::to_string(k), content);
    each = seconds_since(start) / static_cast<double>(many_files);
    for (std::size_t k = 0; written && k < many_files; ++k)
        written = ::unlinkat(dir.get(), ("durable" + std::to_string(k)).c_str(), 0) == 0;
    if (!written)
        why = folder + ": cannot make or remove a durable write";
    return written;
}

// ---- One round ----

struct Setting {
    std::string program;  // ibs
    std::string folder;
    std::size_t digest_mib = 0;
    int rounds = 0;
    std::string machine;
};

struct Work {
    Setting setting;
    Rsa rsa;
    Ibs ibs;
    FileDigest m{};  // the digest that the in-process operations sign and verify
    Signature ibs_signature;
    Bytes rsa_signature;
    std::vector<std::string> sign_names;    // sign/f0000 ...: signed by each round's call
    std::vector<std::string> verify_names;  // verify/f0000 ... and their signatures
    Signed verify_files;
    Bytes small_signature;  // what a durable write writes: a signature file's text
};

// A round's figures: medians of its operations, in seconds; the calls' per file.
struct Round {
    double ibs_sign = 0;
    double rsa_sign = 0;
    double ibs_verify = 0;
    double rsa_verify = 0;
    double batch_verify = 0;  // in process, per signature, the verifications of many files
    double extraction = 0;
    double rsa_sign_beside_extraction = 0;
    double clearing_sign = 0;  // ibs's signing under the clearing allocator, and the plain one
    double plain_sign = 0;
    double clearing_verify = 0;
    double plain_verify = 0;
    double ibs_digest = 0;  // the large file through ibs sign
    double openssl_digest = 0;
    long ibs_digest_rss_kib = 0;
    double sign_call = 0;  // per file of the 1,000-file ibs sign
    double durable_write = 0;
    double verify_call = 0;  // per file of the 1,000-file ibs verify
    // One call's fixed cost: each the median of one_call_repeats.
    double version_call = 0;       // ibs --version
    double one_verify_call = 0;    // ibs verify of one file
    double one_sign_call = 0;      // ibs sign of one file
    double one_durable_write = 0;  // in process, beside them
};

// Times a and b count times each, one after the other, a first or b first; the medians.
template <class A, class B>
bool alternate(int count, bool a_first, A &&a, B &&b, double &a_median, double &b_median)
{
    std::vector<double> a_times;
    std::vector<double> b_times;
    bool done = true;
    for (int k = 0; done && k < 2 * count; ++k) {
        const bool run_a = (k % 2 == 0) == a_first;
        const Clock::time_point start = Clock::now();
        done = run_a ? a() : b();
        (run_a ? a_times : b_times).push_back(seconds_since(start));
    }
    a_median = median(a_times);
    b_median = median(b_times);
    return done;
}

// Runs a and b, a first or b first; false as soon as one fails.
template <class A, class B> bool both(bool a_first, A &&a, B &&b)
{
    if (a_first)
        return a() && b();
    return b() && a();
}

bool time_in_process(Work &work, bool ibs_first, Round &round, std::string &why)
{
    Ibs &ibs = work.ibs;
    const auto ibs_sign_once = [&]() {
        Signature signature;
        Bytes text;
        return reason_kept(sign_digest(ibs.user, default_namespace, work.m, signature), why)
               && reason_kept(encode_signature_file(signature, text), why);
    };
    const auto rsa_sign_once = [&]() { return rsa_sign(work.rsa, work.m, work.rsa_signature); };
    const auto ibs_verify_once = [&]() {
        return reason_kept(verify_digest(ibs.pub, identity, ibs.i.get(), default_namespace, work.m,
                                         work.ibs_signature),
                           why);
    };
    const auto rsa_verify_once = [&]() { return rsa_verify(work.rsa, work.m, work.rsa_signature); };
    const auto extract = [&]() {
        UserKey user;
        return reason_kept(extract_user_key(ibs.authority, identity, user), why);
    };
    if (!alternate(repeats, ibs_first, ibs_sign_once, rsa_sign_once, round.ibs_sign, round.rsa_sign)
        || !alternate(repeats, ibs_first, ibs_verify_once, rsa_verify_once, round.ibs_verify,
                      round.rsa_verify)
        || !alternate(extraction_repeats, ibs_first, extract, rsa_sign_once, round.extraction,
                      round.rsa_sign_beside_extraction)
        || !alternate(repeats, ibs_first, under(true, ibs_sign_once), under(false, ibs_sign_once),
                      round.clearing_sign, round.plain_sign)
        || !alternate(repeats, ibs_first, under(true, ibs_verify_once),
                      under(false, ibs_verify_once), round.clearing_verify, round.plain_verify)) {
        why = "an in-process operation failed: " + why;
        return false;
    }
    return true;
}

// The verifications of the 1,000 files' decoded signatures, in the batches of one ibs
// verify call, each sharing one inversion.
bool time_batch(const Work &work, Round &round, std::string &why)
{
    const Ibs &ibs = work.ibs;
    const Signed &files = work.verify_files;
    std::vector<std::vector<PendingVerification>> batches;
    for (std::size_t k = 0; k < files.signatures.size(); ++k) {
        if (k % verify_batch_size == 0)
            batches.emplace_back();
        PendingVerification check;
        check.m = files.digests[k];
        check.signature = files.signatures[k];
        batches.back().push_back(std::move(check));
    }
    const Clock::time_point start = Clock::now();
    for (std::vector<PendingVerification> &batch : batches)
        verify_digests(ibs.pub, identity, ibs.i.get(), default_namespace, batch);
    round.batch_verify = seconds_since(start) / static_cast<double>(files.signatures.size());
    for (const std::vector<PendingVerification> &batch : batches) {
        for (const PendingVerification &check : batch) {
            if (!check.verdict.ok()) {
                why = "a small file's signature does not verify: " + check.verdict.why;
                return false;
            }
        }
    }
    return true;
}

bool time_digests(const Work &work, bool ibs_first, Round &round, std::string &why)
{
    const std::string large = work.setting.folder + "/large";
    const std::vector<std::string> sign_command = {
        work.setting.program, "sign", "--key", path(work.ibs, "user.key"), "--out",
        large + ".sig",       large};
    const std::vector<std::string> openssl = {"openssl", "dgst", "-sha512", large};
    Ran ibs_ran;
    Ran openssl_ran;
    const auto sign_large = [&]() {
        return remove_signatures({large}, why) && run_quietly(sign_command, ibs_ran, why);
    };
    const auto run_openssl = [&]() { return run_quietly(openssl, openssl_ran, why); };
    if (!both(ibs_first, sign_large, run_openssl))
        return false;
    round.ibs_digest = ibs_ran.seconds;
    round.openssl_digest = openssl_ran.seconds;
    round.ibs_digest_rss_kib = ibs_ran.max_rss_kib;
    return true;
}

std::vector<std::string> with_inputs(std::vector<std::string> command,
                                     const std::vector<std::string> &names)
{
    command.insert(command.end(), names.begin(), names.end());
    return command;
}

bool time_calls(const Work &work, bool ibs_first, Round &round, std::string &why)
{
    const Ibs &ibs = work.ibs;
    const auto files = static_cast<double>(many_files);
    Ran ran;
    const auto sign_call = [&]() {
        const bool done = remove_signatures(work.sign_names, why)
                          && run_quietly(with_inputs({work.setting.program, "sign", "-j", "1",
                                                      "--key", path(ibs, "user.key")},
                                                     work.sign_names),
                                         ran, why);
        round.sign_call = ran.seconds / files;
        return done;
    };
    const auto durable = [&]() {
        return time_durable_writes(work.setting.folder + "/sign", work.small_signature,
                                   round.durable_write, why);
    };
    if (!both(ibs_first, sign_call, durable))
        return false;
    // One thread, as in process: the threads' speed-up is ibs-many's to measure.
    if (!run_quietly(with_inputs({work.setting.program, "verify", "-j", "1", "--authority",
                                  path(ibs, "authority.pub"), "--id", identity},
                                 work.verify_names),
                     ran, why))
        return false;
    round.verify_call = ran.seconds / files;
    return true;
}

// ---- One call's fixed cost ----

constexpr int one_call_repeats = 20;  // of each step, in a round

// ibs --version, and ibs verify and ibs sign of one small file, as processes, and one
// durable write in process: what one call costs beyond its cryptography.
bool time_one_calls(const Work &work, bool ibs_first, Round &round, std::string &why)
{
    const Ibs &ibs = work.ibs;
    const std::string &program = work.setting.program;
    const std::string &signed_file = work.sign_names.front();
    ScopedFd folder(
        ::open((work.setting.folder + "/sign").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        why = work.setting.folder + "/sign: cannot open";
        return false;
    }
    std::vector<double> version;
    std::vector<double> verify;
    std::vector<double> sign;
    std::vector<double> durable;
    const auto timed_call = [&](const std::vector<std::string> &command,
                                std::vector<double> &times) {
        Ran ran;
        if (!run_quietly(command, ran, why))
            return false;
        times.push_back(ran.seconds);
        return true;
    };
    const auto version_step = [&]() { return timed_call({program, "--version"}, version); };
    const auto verify_step = [&]() {
        return timed_call({program, "verify", "--authority", path(ibs, "authority.pub"), "--id",
                           identity, work.verify_names.front()},
                          verify);
    };
    const auto sign_step = [&]() {
        return remove_signatures({signed_file}, why)
               && timed_call({program, "sign", "--key", path(ibs, "user.key"), signed_file}, sign);
    };
    const auto durable_step = [&]() {
        const Clock::time_point start = Clock::now();
        if (!durable_write(folder.get(), "durable-one", work.small_signature)) {
            why = work.setting.folder + "/sign: cannot make a durable write";
            return false;
        }
        durable.push_back(seconds_since(start));
        if (::unlinkat(folder.get(), "durable-one", 0) != 0) {
            why = work.setting.folder + "/sign/durable-one: cannot remove";
            return false;
        }
        return true;
    };
    for (int turn = 0; turn < one_call_repeats; ++turn) {
        const bool done = (turn % 2 == 0) == ibs_first
                              ? version_step() && verify_step() && sign_step() && durable_step()
                              : durable_step() && sign_step() && verify_step() && version_step();
        if (!done)
            return false;
    }
    round.version_call = median(version);
    round.one_verify_call = median(verify);
    round.one_sign_call = median(sign);
    round.one_durable_write = median(durable);
    return true;
}

bool run_round(Work &work, int number, Round &round, std::string &why)
{
    const bool ibs_first = number % 2 == 1;
    return time_in_process(work, ibs_first, round, why) && time_batch(work, round, why)
           && time_digests(work, ibs_first, round, why) && time_calls(work, ibs_first, round, why)
           && time_one_calls(work, ibs_first, round, why);
}

// ---- The figures ----

using Value = double (*)(const Round &round);

struct Figure {
    const char *name;
    const char *against;
    Value ibs;    // seconds, or bytes per second
    Value other;  // the same of what it is measured against
    Value ratio;
    bool at_most;  // the target is a ceiling (else a floor)
    double target;
    const char *unit;  // "ms", "us" or "MiB/s"
};

// Files per second: shown() scales it to MiB/s by the file's size.
double throughput(double seconds)
{
    return seconds > 0 ? 1.0 / seconds : 0;
}

const Figure figures[] = {
    {"signing", "RSA-3072 PSS signing", [](const Round &r) { return r.ibs_sign; },
     [](const Round &r) { return r.rsa_sign; },
     [](const Round &r) { return r.ibs_sign / r.rsa_sign; }, true, 0.45, "ms"},
    {"verifying", "RSA-3072 PSS verifying", [](const Round &r) { return r.ibs_verify; },
     [](const Round &r) { return r.rsa_verify; },
     [](const Round &r) { return r.ibs_verify / r.rsa_verify; }, true, 25, "us"},
    {"verifying 1,000 files' signatures, per signature", "RSA-3072 PSS verifying",
     [](const Round &r) { return r.batch_verify; }, [](const Round &r) { return r.rsa_verify; },
     [](const Round &r) { return r.batch_verify / r.rsa_verify; }, true, 18, "us"},
    {"extraction", "RSA-3072 PSS signing", [](const Round &r) { return r.extraction; },
     [](const Round &r) { return r.rsa_sign_beside_extraction; },
     [](const Round &r) { return r.extraction / r.rsa_sign_beside_extraction; }, true, 1.5, "ms"},
    {"digesting through ibs sign", "openssl dgst -sha512",
     [](const Round &r) { return throughput(r.ibs_digest); },
     [](const Round &r) { return throughput(r.openssl_digest); },
     [](const Round &r) { return r.openssl_digest / r.ibs_digest; }, false, 0.9, "MiB/s"},
    {"ibs sign of 1,000 files, per file less one durable write", "RSA-3072 PSS signing",
     [](const Round &r) { return r.sign_call - r.durable_write; },
     [](const Round &r) { return r.rsa_sign; },
     [](const Round &r) { return (r.sign_call - r.durable_write) / r.rsa_sign; }, true, 0.55, "ms"},
    {"ibs verify of 1,000 files, per file", "its in-process verifying, per signature",
     [](const Round &r) { return r.verify_call; }, [](const Round &r) { return r.batch_verify; },
     [](const Round &r) { return r.verify_call / r.batch_verify; }, true, 1.2, "us"},
    {"ibs verify of 1,000 files, per file", "RSA-3072 PSS verifying",
     [](const Round &r) { return r.verify_call; }, [](const Round &r) { return r.rsa_verify; },
     [](const Round &r) { return r.verify_call / r.rsa_verify; }, true, 18, "us"},
    // One call's fixed cost: a one-file call against ibs --version and the call's own work.
    {"ibs verify of one file", "ibs --version + its in-process verifying",
     [](const Round &r) { return r.one_verify_call; },
     [](const Round &r) { return r.version_call + r.ibs_verify; },
     [](const Round &r) { return r.one_verify_call / (r.version_call + r.ibs_verify); }, true, 1.25,
     "ms"},
    {"ibs sign of one file", "ibs --version + its in-process signing + one durable write",
     [](const Round &r) { return r.one_sign_call; },
     [](const Round &r) { return r.version_call + r.ibs_sign + r.one_durable_write; },
     [](const Round &r) {
         return r.one_sign_call / (r.version_call + r.ibs_sign + r.one_durable_write);
     },
     true, 1.25, "ms"},
    {"signing under ibs's clearing allocator", "under libcrypto's plain malloc and free",
     [](const Round &r) { return r.clearing_sign; }, [](const Round &r) { return r.plain_sign; },
     [](const Round &r) { return r.clearing_sign / r.plain_sign; }, true, 1.05, "ms"},
    {"verifying under ibs's clearing allocator", "under libcrypto's plain malloc and free",
     [](const Round &r) { return r.clearing_verify; },
     [](const Round &r) { return r.plain_verify; },
     [](const Round &r) { return r.clearing_verify / r.plain_verify; }, true, 1.05, "us"},
};

double across(const std::vector<Round> &rounds, Value value)
{
    std::vector<double> values;
    values.reserve(rounds.size());
    for (const Round &round : rounds)
        values.push_back(value(round));
    return median(values);
}

std::string shown(double value, const char *unit, double digest_bytes)
{
    const std::string units = unit;
    const double scaled = units == "ms"   ? value * 1e3
                          : units == "us" ? value * 1e6
                                          : value * digest_bytes / static_cast<double>(mib);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.*f %s",
                        scaled < 10    ? 2
                        : scaled < 100 ? 1
                                       : 0,
                        scaled, units == "us" ? "µs" : unit);
    return text;
}

long peak_rss_kib(const std::vector<Round> &rounds)
{
    long peak = 0;
    for (const Round &round : rounds)
        peak = std::max(peak, round.ibs_digest_rss_kib);
    return peak;
}

void print_round(int number, const Round &round)
{
    std::string line = "round " + std::to_string(number) + ":";
    for (const Figure &figure : figures) {
        char ratio[32];
        (void)std::snprintf(ratio, sizeof ratio, " %.3f", figure.ratio(round));
        line += ratio;
    }
    (void)std::printf("%s\n", line.c_str());
}

void print_results(const Setting &setting, const std::vector<Round> &rounds)
{
    const auto digest_bytes = static_cast<double>(setting.digest_mib * mib);
    const double rss_mib = static_cast<double>(peak_rss_kib(rounds)) / 1024;
    std::string table = "| Figure | ibs | Against | Ratio | Target |\n|---|---|---|---|---|\n";
    for (const Figure &figure : figures) {
        const double ratio = across(rounds, figure.ratio);
        const bool met = figure.at_most ? ratio <= figure.target : ratio >= figure.target;
        std::string ibs = shown(across(rounds, figure.ibs), figure.unit, digest_bytes);
        if (!figure.at_most) {
            char resident[48];
            (void)std::snprintf(resident, sizeof resident, " in %.1f MiB resident", rss_mib);
            ibs += resident;
        }
        const std::string other = shown(across(rounds, figure.other), figure.unit, digest_bytes);
        char target[64];
        (void)std::snprintf(target, sizeof target, "%s %.2f", figure.at_most ? "≤" : "≥",
                            figure.target);
        (void)std::printf("%s: %s, %s %s: ratio %.2f (target %s%s: %s)\n", figure.name, ibs.c_str(),
                          figure.against, other.c_str(), ratio, target,
                          figure.at_most ? "" : ", in ≤ 16 MiB",
                          met && (figure.at_most || rss_mib <= 16) ? "met" : "not met");
        char row[512];
        (void)std::snprintf(row, sizeof row, "| %s | %s | %s: %s | %.2f | %s%s |\n", figure.name,
                            ibs.c_str(), figure.against, other.c_str(), ratio, target,
                            figure.at_most ? "" : ", ≤ 16 MiB");
        table += row;
    }
    (void)std::printf("\n%s\nMedians of %d rounds; the digested file has %zu MiB. %s\n",
                      table.c_str(), setting.rounds, setting.digest_mib, setting.machine.c_str());
}

// What the one-file calls are measured against, part by part.
void print_one_call_parts(const std::vector<Round> &rounds)
{
    const auto ms = [&](Value value) { return across(rounds, value) * 1e3; };
    (void)std::printf("One call's parts: ibs --version %.2f ms, in-process verifying %.2f ms, "
                      "in-process signing %.2f ms, one durable write %.2f ms.\n",
                      ms([](const Round &r) { return r.version_call; }),
                      ms([](const Round &r) { return r.ibs_verify; }),
                      ms([](const Round &r) { return r.ibs_sign; }),
                      ms([](const Round &r) { return r.one_durable_write; }));
}

// ---- Setting up ----

bool prepare(Work &work, std::string &why)
{
    Ibs &ibs = work.ibs;
    ibs.folder = work.setting.folder;
    const std::string folder = work.setting.folder;
    if (!make_rsa(work.rsa)) {
        why = "cannot make the RSA-3072 key";
        return false;
    }
    Bytes text;
    UserKey user;
    ibs_error error{};
    return write_keys(ibs, why) && load_keys(ibs, why)
           && write_small_files(folder + "/sign", work.sign_names, why)
           && write_small_files(folder + "/verify", work.verify_names, why)
           && sign_small_files(ibs, work.verify_names, work.verify_files, why)
           && write_large_file(folder + "/large", work.setting.digest_mib, why)
           && reason_kept(hash_file(work.sign_names.front(), work.m, error), error, why)
           && reason_kept(
               read_small_file(work.verify_names.front() + ".sig", work.small_signature, error),
               error, why)
           // Each key's first operation, untimed.
           && reason_kept(sign_digest(ibs.user, default_namespace, work.m, work.ibs_signature), why)
           && reason_kept(encode_signature_file(work.ibs_signature, text), why)
           && reason_kept(decode_signature_file(text, work.ibs_signature), why)
           && rsa_sign(work.rsa, work.m, work.rsa_signature)
           && rsa_verify(work.rsa, work.m, work.rsa_signature)
           && reason_kept(extract_user_key(ibs.authority, identity, user), why)
           && reason_kept(verify_digest(ibs.pub, identity, ibs.i.get(), default_namespace, work.m,
                                        work.ibs_signature),
                          why);
}

bool read_setting(int argc, char **argv, Setting &setting)
{
    if (argc != 6)
        return false;
    setting.program = argv[1];
    setting.folder = argv[2];
    char *end = nullptr;
    setting.rounds = static_cast<int>(std::strtol(argv[3], &end, 10));
    const bool rounds_read = *end == '\0' && setting.rounds > 0;
    setting.digest_mib = static_cast<std::size_t>(std::strtoul(argv[4], &end, 10));
    setting.machine = argv[5];
    return rounds_read && *end == '\0' && setting.digest_mib > 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!use_switched_allocator()) {
        (void)std::fputs("ibs-cost: libcrypto refused the benchmark's allocator\n", stderr);
        return 2;
    }
    Work work;
    if (!read_setting(argc, argv, work.setting)) {
        (void)std::fputs("Usage: ibs-cost IBS FOLDER ROUNDS DIGEST_MIB MACHINE\n", stderr);
        return 2;
    }
    std::string why;
    if (!prepare(work, why)) {
        (void)std::fprintf(stderr, "ibs-cost: %s\n", why.c_str());
        return 1;
    }
    (void)std::printf("%d rounds; ratios per round, in the order of the lines below\n",
                      work.setting.rounds);
    std::vector<Round> rounds;
    for (int number = 1; number <= work.setting.rounds; ++number) {
        Round round;
        if (!run_round(work, number, round, why)) {
            (void)std::fprintf(stderr, "ibs-cost: round %d: %s\n", number, why.c_str());
            return 1;
        }
        print_round(number, round);
        (void)std::fflush(stdout);
        rounds.push_back(round);
    }
    print_results(work.setting, rounds);
    print_one_call_parts(rounds);
    return 0;
}
