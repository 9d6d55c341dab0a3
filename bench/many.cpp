// ibs sign -r and ibs verify -r of many small files in one call, for scripts/bench-ibs.sh,
// each against what it should be measured by, in the same run: the threads' speed-up
// against that of libcrypto's RSA-3072 signing on as many threads in-process (the machine's
// own ceiling for work of this kind), ibs verify -r -j 1 per file against the library's
// verification of one signature in a batch in-process, and the peak memory of one call
// over very many files. Rounds alternate the sides; each figure is the median of its rounds.
//
// Usage: ibs-many IBS FOLDER FILES PEAK_FILES ROUNDS MACHINE
//   IBS         the ibs program to run
//   FOLDER      an empty folder to work in
//   FILES       the files of 1 KiB signed and verified in one call (10,000)
//   PEAK_FILES  the files verified in one call for the peak memory (100,000)
//   ROUNDS      how many rounds
//   MACHINE     what the machine is, for the table's caption

#include "core/owned.h"
#include "programs/files/clearing_allocator.h"
#include "programs/files/cores.h"
#include "programs/files/input.h"

#include <ibs.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves its declaration to the program; glibc makes it in <unistd.h> as well.
extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t file_bytes = 1024;
constexpr std::size_t folders = 10;  // the files are spread over this many folders
constexpr std::size_t batch = 128;   // as ibs verify's batches
constexpr int rsa_signatures = 40;   // per thread, in a round
// Goes into the extraction of user.key, verify_args and the in-process check alike; the three must
// agree, or good signatures would not verify. It stands above verify_args because globals of one
// file are initialised in order, and verify_args copies it.
const std::string identity = "bench@example.org 2027";

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, since sorting would otherwise reorder the rounds. An odd count gives the
// middle value ({3, 1, 2} gives 2), an even one the mean of the middle two ({1, 2, 4, 10} gives
// 3), and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.empty()           ? 0
           : values.size() % 2 == 1 ? values[middle]
                                    : (values[middle - 1] + values[middle]) / 2;
}

// Ends the whole program from any depth. std::exit runs no destructors of the callers' locals, and
// the files made so far stay in FOLDER.
[[noreturn]] void fail(const std::string &why)
{
    (void)std::fprintf(stderr, "ibs-many: %s\n", why.c_str());
    std::exit(1);
}

// The outcome of one child process. A status of -1 stands for a child that did not exit by itself,
// so it matches no status that expect is given.
struct Run {
    int status = -1;
    double seconds = 0;
    long peak_kib = 0;
};

// Runs ibs in folder with its outputs on /dev/null; its time and peak resident set.
Run run_ibs(const std::string &ibs, const std::string &folder, const std::vector<std::string> &args)
{
    // Owns the text that argv points into, so it must live until the spawn and must not grow once
    // the pointers are taken.
    std::vector<std::string> words{ibs};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    // The spawned program finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child inherits the working directory, which is how the relative names in its arguments
    // come to mean files in folder. The directory belongs to the whole process, so no other thread
    // may be using relative paths here; a relative folder also needs it put back before the next
    // call.
    const fs::path back = fs::current_path();
    fs::current_path(folder);
    Run run;
    pid_t pid = -1;
    // Started before the spawn, so the time includes the program's start-up as well as its work.
    const auto start = Clock::now();
    // The path is used as given, with no search of PATH; a relative one is resolved from folder,
    // which is the current directory by now.
    const int spawned = posix_spawn(&pid, ibs.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    fs::current_path(back);
    if (spawned != 0)
        fail("cannot start " + ibs);
    int status = 0;
    // wait4 reports the usage of this one child, so its peak is not mixed with those of earlier
    // runs, as the total over all children would be.
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        fail("cannot wait for ibs");
    run.seconds = seconds_since(start);
    // A child killed by a signal has no exit status and gets -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in KiB, which print_figures relies on when it divides by 1024.
    run.peak_kib = usage.ru_maxrss;
    return run;
}

// Relative to the working folder, and spread by the last digit: k = 23 gives many/d3/f23. The
// number is in the name, so no two files share one.
std::string file_name(std::size_t k)
{
    return "many/d" + std::to_string(k % folders) + "/f" + std::to_string(k);
}

// Starts from an empty tree, so that neither files nor signatures of an earlier, perhaps larger,
// set are picked up by a recursive run.
void make_files(const std::string &folder, std::size_t count)
{
    fs::remove_all(fs::path(folder) / "many");
    for (std::size_t d = 0; d < folders; ++d)
        fs::create_directories(fs::path(folder) / "many" / ("d" + std::to_string(d)));
    std::vector<unsigned char> bytes(file_bytes);
    for (std::size_t k = 0; k < count; ++k) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
            fail("no random bytes");
        // The stream is a temporary, closed at the end of the statement, so each file is written
        // out before the next is begun.
        std::ofstream(fs::path(folder) / file_name(k), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
}

// A signature that is not there is no error to fs::remove, so this also works before the first
// signing.
void remove_signatures(const std::string &folder, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        fs::remove(fs::path(folder) / (file_name(k) + ".sig"));
}

// A file that cannot be opened reads as an empty string; it is left to the parser or the
// verification to refuse it.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library's verification of the call's signatures in-process, in ibs's batches,
// decoded and digested beforehand: the time per signature.
double verify_in_process(const std::string &folder, std::size_t count)
{
    const std::string pub_text = read_file(fs::path(folder) / "ca.pub");
    ibs_public *read = nullptr;
    ibs_error error{};
    if (ibs_public_read(reinterpret_cast<const std::uint8_t *>(pub_text.data()), pub_text.size(),
                        &read, &error)
        != IBS_OK)
        fail(std::string("ca.pub: ") + error.reason);
    const Owned<ibs_public, ibs_public_free> pub(read);
    // Everything is read and hashed before the clock starts, so neither the disk nor the hashing
    // counts. The .sig files must exist by now, which is why run_round signs first.
    std::vector<std::string> signatures(count);
    // One flat buffer of 64 bytes a digest, in file order: the digest of file 2 starts at byte
    // 128.
    std::vector<std::uint8_t> digests(count * 64);
    for (std::size_t k = 0; k < count; ++k) {
        signatures[k] = read_file(fs::path(folder) / (file_name(k) + ".sig"));
        FileDigest m{};
        if (hash_file((fs::path(folder) / file_name(k)).string(), m, error) != IBS_OK)
            fail(error.reason);
        std::copy(m.begin(), m.end(), digests.begin() + static_cast<std::ptrdiff_t>(k * 64));
    }
    // sign_args names no namespace, so the signatures are checked under the default one.
    const std::string ns = IBS_DEFAULT_NAMESPACE;
    const auto start = Clock::now();
    for (std::size_t first = 0; first < count; first += batch) {
        // The last batch takes what is left: 10,000 files make 78 batches of 128 and one of 16.
        const std::size_t n = std::min(batch, count - first);
        std::vector<const std::uint8_t *> files;
        std::vector<std::size_t> sizes;
        for (std::size_t k = first; k < first + n; ++k) {
            files.push_back(reinterpret_cast<const std::uint8_t *>(signatures[k].data()));
            sizes.push_back(signatures[k].size());
        }
        std::vector<ibs_status> verdicts(n);
        // Views the flat buffer as rows of 64 bytes, from this batch's first digest on; for first
        // = 128 that is byte 8192.
        const auto *block =
            reinterpret_cast<const std::uint8_t(*)[64]>(digests.data() + first * 64);
        if (ibs_verify_digests(pub.get(), identity.data(), identity.size(), ns.data(), ns.size(), n,
                               block, files.data(), sizes.data(), verdicts.data(), nullptr)
            != IBS_OK)
            fail("a signature does not verify in-process");
    }
    return seconds_since(start) / static_cast<double>(count);
}

// RSA-3072 PSS signatures per second on threads threads, each with its own context over
// one shared key.
double rsa_rate(EVP_PKEY *key, std::size_t threads)
{
    // One counter per thread, each written by its own thread alone, so no lock is needed; they are
    // read after the joins.
    std::vector<int> good(threads, 0);
    const auto body = [&](std::size_t t) {
        const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        // A thread that cannot set up its context returns with its count at 0, and the check after
        // the joins reports it.
        if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1
            || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1
            || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
            return;
        unsigned char hash[32] = {};
        unsigned char signature[384];
        for (int k = 0; k < rsa_signatures; ++k) {
            // EVP_PKEY_sign takes the buffer's size here and overwrites it with the signature's
            // length, so it is set anew each time. The buffer's 384 bytes are 3072 bits.
            std::size_t length = sizeof signature;
            good[t] += EVP_PKEY_sign(ctx.get(), signature, &length, hash, sizeof hash) == 1 ? 1 : 0;
        }
    };
    // The time covers starting the threads, their contexts and the joins, as a run of ibs pays for
    // its own threads too.
    const auto start = Clock::now();
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t)
        running.emplace_back(body, t);
    for (std::thread &thread : running)
        thread.join();
    const double seconds = seconds_since(start);
    for (const int g : good)
        if (g != rsa_signatures)
            fail("RSA signing failed");
    // Total signatures over wall time: 8 threads that finish in 2 seconds give 320 / 2 = 160 a
    // second.
    return static_cast<double>(threads * rsa_signatures) / seconds;
}

// Stops the benchmark when a run did not end as it should, since its time would then mean nothing.
void expect(const Run &run, int status, const char *what)
{
    if (run.status != status)
        fail(std::string(what) + " exited " + std::to_string(run.status));
}

// Each round's figures.
struct Figures {
    // Each list gains one value a round. The speed-ups are ratios taken within a round, so that a
    // machine that slows down between rounds affects both sides alike.
    std::vector<double> sign_speedup;
    std::vector<double> verify_speedup;
    std::vector<double> rsa_speedup;
    // Seconds, as in the next list; they become microseconds when printed.
    std::vector<double> per_file;
    std::vector<double> in_process;
    std::vector<double> ratio;
    std::vector<double> sign_one;
    std::vector<double> sign_all;
    std::vector<double> verify_one;
    std::vector<double> verify_all;
};

// The names are relative to the folder that run_ibs enters. The folder to work on must stay last,
// because one_job inserts before the last word.
const std::vector<std::string> sign_args{"sign", "--key", "user.key", "-r", "many"};
const std::vector<std::string> verify_args{"verify", "--authority", "ca.pub", "--id",
                                           identity, "-r",          "many"};

// Puts the option before the final operand: "sign ... -r many" becomes "sign ... -r -j 1 many".
// args must not be empty.
std::vector<std::string> one_job(std::vector<std::string> args)
{
    args.insert(args.end() - 1, {"-j", "1"});
    return args;
}

// Runs args with -j 1 and with the default -j, in turn (which first, by the round); the
// two runs' times, -j 1's first. remove_first removes the signatures before each run.
void run_pair(const std::string &ibs, const std::string &folder, std::size_t files,
              const std::vector<std::string> &args, bool remove_first, int round, Run (&runs)[2])
{
    for (int side = 0; side < 2; ++side) {
        // Even rounds run -j 1 first and odd rounds the default, so that neither side gains from
        // always coming second. Whatever the order, runs[0] is -j 1's.
        const bool all = (side == 0) == (round % 2 == 1);
        // Done outside the timed run. Verification passes false, as it needs the signatures that
        // the last signing left.
        if (remove_first)
            remove_signatures(folder, files);
        runs[all ? 1 : 0] = run_ibs(ibs, folder, all ? args : one_job(args));
        expect(runs[all ? 1 : 0], 0, args.front().c_str());
    }
}

// The order matters: signing leaves the signatures that both the verify runs and verify_in_process
// read. The RSA rates are taken in the same round, to meet the same state of the machine.
void run_round(const std::string &ibs, const std::string &folder, std::size_t files,
               std::size_t cores, EVP_PKEY *rsa, int round, Figures &figures)
{
    Run sign_runs[2];
    Run verify_runs[2];
    run_pair(ibs, folder, files, sign_args, true, round, sign_runs);
    run_pair(ibs, folder, files, verify_args, false, round, verify_runs);
    const double one = rsa_rate(rsa, 1);
    const double many = rsa_rate(rsa, cores);
    const double batch_cost = verify_in_process(folder, files);
    figures.sign_one.push_back(sign_runs[0].seconds);
    figures.sign_all.push_back(sign_runs[1].seconds);
    figures.verify_one.push_back(verify_runs[0].seconds);
    figures.verify_all.push_back(verify_runs[1].seconds);
    // Times, so the single job's is on top: 8 s against 2 s is 4x.
    figures.sign_speedup.push_back(sign_runs[0].seconds / sign_runs[1].seconds);
    figures.verify_speedup.push_back(verify_runs[0].seconds / verify_runs[1].seconds);
    // These are rates rather than times, so the quotient is the other way up.
    figures.rsa_speedup.push_back(many / one);
    figures.per_file.push_back(verify_runs[0].seconds / static_cast<double>(files));
    figures.in_process.push_back(batch_cost);
    figures.ratio.push_back(figures.per_file.back() / batch_cost);
    (void)std::printf("round %d: verify -r %.2fx, sign -r %.2fx, RSA %.2fx; -j 1 %.1f us a "
                      "file, in-process %.1f us\n",
                      round + 1, figures.verify_speedup.back(), figures.sign_speedup.back(),
                      figures.rsa_speedup.back(), figures.per_file.back() * 1e6, batch_cost * 1e6);
}

// Only words for the printout; a missed target does not change the exit status.
const char *verdict(bool met)
{
    return met ? "ok" : "MISSED";
}

// Each figure against its target, then the README's table.
void print_figures(const Figures &figures, std::size_t files, std::size_t cores,
                   std::size_t peak_files, const Run &peak)
{
    // Medians of the rounds' own ratios, so a speed-up in the table need not equal the quotient of
    // the two median times beside it. A verify speed-up of 7.2x against RSA's 8x is 0.9 of it and
    // just meets the target.
    const double rsa_up = median(figures.rsa_speedup);
    const double verify_up = median(figures.verify_speedup);
    const double sign_up = median(figures.sign_speedup);
    const double per_file_ratio = median(figures.ratio);
    // KiB to MiB: 65,536 KiB is 64 MiB, the most that the target allows.
    const double peak_mib = static_cast<double>(peak.peak_kib) / 1024;
    (void)std::printf("\n%zu files of 1 KiB in one call, on %zu threads (the default -j) "
                      "against 1:\n",
                      files, cores);
    (void)std::printf("verify -r speed-up %.2fx against RSA-3072 signing's %.2fx: %.2f of it "
                      "(target >= 0.9) %s\n",
                      verify_up, rsa_up, verify_up / rsa_up, verdict(verify_up / rsa_up >= 0.9));
    (void)std::printf("sign -r speed-up %.2fx against RSA-3072 signing's %.2fx: %.2f of it "
                      "(target >= 0.6) %s\n",
                      sign_up, rsa_up, sign_up / rsa_up, verdict(sign_up / rsa_up >= 0.6));
    (void)std::printf("verify -r -j 1 %.1f us a file against %.1f us in-process: %.2fx (target "
                      "<= 1.15) %s\n",
                      median(figures.per_file) * 1e6, median(figures.in_process) * 1e6,
                      per_file_ratio, verdict(per_file_ratio <= 1.15));
    (void)std::printf("verify -r of %zu files: %.1f s, peak resident %.1f MiB (target <= 64) %s\n",
                      peak_files, peak.seconds, peak_mib, verdict(peak_mib <= 64));

    (void)std::printf("\n| %zu files of 1 KiB, one call | -j 1 | default -j (%zu) | speed-up | "
                      "reference | target |\n|---|---|---|---|---|---|\n",
                      files, cores);
    (void)std::printf("| ibs verify -r | %.2f s | %.2f s | %.2fx | RSA-3072 signing on %zu "
                      "threads: %.2fx | >= 0.9 of it: %.2f |\n",
                      median(figures.verify_one), median(figures.verify_all), verify_up, cores,
                      rsa_up, verify_up / rsa_up);
    (void)std::printf("| ibs sign -r | %.2f s | %.2f s | %.2fx | the same | >= 0.6 of it: %.2f |\n",
                      median(figures.sign_one), median(figures.sign_all), sign_up,
                      sign_up / rsa_up);
    (void)std::printf("| ibs verify -r -j 1, per file | %.1f us | | | in-process, per "
                      "signature of a batch: %.1f us | <= 1.15x: %.2fx |\n",
                      median(figures.per_file) * 1e6, median(figures.in_process) * 1e6,
                      per_file_ratio);
    (void)std::printf("| ibs verify -r of %zu files | | %.1f s | | peak resident %.1f MiB | "
                      "<= 64 MiB |\n",
                      peak_files, peak.seconds, peak_mib);
}

}  // namespace

// Makes the keys, warms the RSA side, runs the rounds over FILES files, then replaces those files
// with PEAK_FILES others for one memory run, and prints at the end.
int main(int argc, char **argv)
{
    // As ibs does: the in-process verifications run under the allocator that ibs's run under.
    if (!use_clearing_allocator())
        fail("libcrypto refused the clearing allocator");
    if (argc != 7)
        fail("usage: ibs-many IBS FOLDER FILES PEAK_FILES ROUNDS MACHINE");
    const std::string ibs = argv[1];
    const std::string folder = argv[2];
    const auto files = static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10));
    const auto peak_files = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
    // At least one round runs, even when the argument is 0 or no number, so every median has a
    // value.
    const int rounds = std::max(1, static_cast<int>(std::strtol(argv[5], nullptr, 10)));
    const std::string machine = argv[6];
    // Sets the threads of the RSA side and is printed as the default -j, so it has to match what
    // ibs picks by itself.
    const std::size_t cores = available_cores();

    // Leaves ca.key and ca.pub for the later commands. Without --no-passphrase there would be no
    // one to type one, as the child reads /dev/null.
    expect(run_ibs(ibs, folder, {"setup", "--out", "ca", "--no-passphrase"}), 0, "setup");
    expect(run_ibs(ibs, folder,
                   {"extract", "--authority", "ca.key", "--id", identity, "--out", "user.key",
                    "--no-passphrase"}),
           0, "extract");
    // The key size travels through variadic arguments, where OpenSSL reads a size_t; a plain int
    // would not be converted.
    const Owned<EVP_PKEY, EVP_PKEY_free> rsa(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{3072}));
    if (rsa == nullptr)
        fail("no RSA key");
    (void)rsa_rate(rsa.get(), 1);  // warmed

    make_files(folder, files);
    Figures figures;
    for (int round = 0; round < rounds; ++round)
        run_round(ibs, folder, files, cores, rsa.get(), round, figures);

    // Clears the rounds' tree with its signatures, so all of the new files have to be signed
    // before the measured run.
    make_files(folder, peak_files);
    expect(run_ibs(ibs, folder, sign_args), 0, "sign -r of the peak's files");
    const Run peak = run_ibs(ibs, folder, verify_args);
    expect(peak, 0, "verify -r of the peak's files");
    // Removes the files and signatures but leaves the keys in FOLDER.
    fs::remove_all(fs::path(folder) / "many");

    print_figures(figures, files, cores, peak_files, peak);
    (void)std::printf("\n%s\n", machine.c_str());
    return 0;
}
