// A release changed after it was signed, verified by its manifest (sign and verify
// --manifest) and, beside it, by a .sig a file (-r): what each of the two sees, with -j 1
// and -j 8 alike. Per-file signatures vouch for bytes, not for names or for the set: a file
// renamed, two swapped or an older signed version restored, each with its .sig, passes -r;
// the manifest catches them all. And sha512sum -c reads every manifest that ibs writes.

#include "tests/programs/ibs/program_folder.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string &id = known::identity;

using Files = std::vector<std::pair<std::string, std::string>>;

const Files standard = {{"a", "alpha\n"}, {"b", "beta\n"}, {"sub/c", "gamma\n"}};

// How the release is signed: by its manifest, or with a .sig a file.
enum class Signing { manifest, per_file };

// What the case does to the signed release; sign signs it again as it now is.
struct Change {
    fs::path dir;  // the test's folder, which holds rel
    fs::path rel;
    Signing signing;
    std::function<void()> sign;
};

void put(const fs::path &file, const std::string &content)
{
    std::ofstream(file, std::ios::binary) << content;
}

void swap_files(const fs::path &a, const fs::path &b)
{
    const fs::path held = a.string() + ".held";
    fs::rename(a, held);
    fs::rename(b, a);
    fs::rename(held, b);
}

bool per_file(const Change &change)
{
    return change.signing == Signing::per_file;
}

// A release case: its files, what is done to it after signing, and what verify says.
struct ReleaseCase {
    const char *name;
    Files files;
    void (*change)(const Change &change);
    std::string out;
    std::string err;
    int status;  // verify --manifest's
    // verify -r's status, where -r is run: -1 where -r is not the point of the case (the
    // manifest itself). Where it is 0, per-file signatures cannot see the change.
    int per_file_status;
};

void PrintTo(const ReleaseCase &row, std::ostream *os)
{
    *os << row.name;
}

std::string summary(int good, int bad, int missing, int unreadable, int unlisted)
{
    return "ibs: " + std::to_string(good) + " good, " + std::to_string(bad) + " bad, "
           + std::to_string(missing) + " missing, " + std::to_string(unreadable) + " unreadable, "
           + std::to_string(unlisted) + " not in the manifest\n";
}

const std::string signed_by = "ibs: release signed by " + id + "\n";

const ReleaseCase release_cases[] = {
    {"unchanged", standard, [](const Change &) {}, "a: OK\nb: OK\nsub/c: OK\n",
     summary(3, 0, 0, 0, 0) + signed_by, 0, 0},
    {"removed", standard, [](const Change &c) { fs::remove(c.rel / "b"); }, "a: OK\nsub/c: OK\n",
     "ibs: b: missing\n" + summary(2, 0, 1, 0, 0), 2, 2},
    // Moved with its .sig: -r sees a good signature of a file it has never heard of.
    {"renamed", standard,
     [](const Change &c) {
         fs::rename(c.rel / "b", c.rel / "b2");
         if (per_file(c))
             fs::rename(c.rel / "b.sig", c.rel / "b2.sig");
     },
     "a: OK\nsub/c: OK\n",
     "ibs: b: missing\nibs: b2: not in the manifest\n" + summary(2, 0, 1, 0, 1), 2, 0},
    {"swapped_pair", standard,
     [](const Change &c) {
         swap_files(c.rel / "a", c.rel / "b");
         if (per_file(c))
             swap_files(c.rel / "a.sig", c.rel / "b.sig");
     },
     "sub/c: OK\n",
     "ibs: a: bad: its SHA-512 is not the manifest's\n"
     "ibs: b: bad: its SHA-512 is not the manifest's\n"
         + summary(1, 2, 0, 0, 0),
     1, 0},
    // Version 1 signed, then version 2, then version 1 put back with its old .sig.
    {"older_version_restored", standard,
     [](const Change &c) {
         fs::copy_file(c.rel / "a", c.dir / "a.old");
         if (per_file(c))
             fs::copy_file(c.rel / "a.sig", c.dir / "a.sig.old");
         put(c.rel / "a", "alpha, fixed\n");
         c.sign();
         fs::copy_file(c.dir / "a.old", c.rel / "a", fs::copy_options::overwrite_existing);
         if (per_file(c))
             fs::copy_file(c.dir / "a.sig.old", c.rel / "a.sig",
                           fs::copy_options::overwrite_existing);
     },
     "b: OK\nsub/c: OK\n",
     "ibs: a: bad: its SHA-512 is not the manifest's\n" + summary(2, 1, 0, 0, 0), 1, 0},
    {"added_file", standard, [](const Change &c) { put(c.rel / "sub/new", "new\n"); },
     "a: OK\nb: OK\nsub/c: OK\n", "ibs: sub/new: not in the manifest\n" + summary(3, 0, 0, 0, 1), 2,
     2},
    {"planted_sig_sig", standard, [](const Change &c) { put(c.rel / "a.sig.sig", "x"); },
     "a: OK\nb: OK\nsub/c: OK\n", "ibs: a.sig.sig: not in the manifest\n" + summary(3, 0, 0, 0, 1),
     2, 2},
    {"fifo_as_a_file", standard,
     [](const Change &c) {
         fs::remove(c.rel / "b");
         ASSERT_EQ(mkfifo((c.rel / "b").c_str(), 0600), 0);
     },
     "a: OK\nsub/c: OK\n", "ibs: b: is not a regular file\n" + summary(2, 0, 0, 1, 0), 2, 2},
    {"fifo_as_a_sig", standard,
     [](const Change &c) {
         fs::remove(c.rel / "b.sig");
         ASSERT_EQ(mkfifo((c.rel / "b.sig").c_str(), 0600), 0);
     },
     "a: OK\nb: OK\nsub/c: OK\n", "ibs: b.sig: not in the manifest\n" + summary(3, 0, 0, 0, 1), 2,
     2},
    {"sig_as_a_link", standard,
     [](const Change &c) {
         fs::remove(c.rel / "b.sig");
         fs::create_symlink("a.sig", c.rel / "b.sig");
     },
     "a: OK\nb: OK\nsub/c: OK\n",
     "ibs: b.sig: is a symbolic link, not in the manifest\n" + summary(3, 0, 0, 0, 1), 2, 2},
    {"names_with_lf_cr_and_backslash",
     {{"line\nfeed", "1"}, {"carriage\rreturn", "2"}, {"back\\slash", "3"}},
     [](const Change &) {},
     "back\\\\slash: OK\ncarriage\\x0dreturn: OK\nline\\x0afeed: OK\n",
     summary(3, 0, 0, 0, 0) + signed_by,
     0,
     0},
    // Nothing verified is no verdict for -r, which says so.
    {"empty_release", {}, [](const Change &) {}, "", summary(0, 0, 0, 0, 0) + signed_by, 0, 2},
    {"manifest_edited_after_signing", standard,
     [](const Change &c) {
         if (per_file(c))
             return;
         put(c.rel / "b", "beta, changed\n");
         const Ran listed = run_program({"sha512sum", "--tag", "a", "b", "sub/c"}, c.rel.string());
         put(c.rel / "MANIFEST", listed.out);
     },
     "", "ibs: rel/MANIFEST.sig: bad signature: ", 1, -1},
};

class ReleaseTable : public Folder, public testing::WithParamInterface<ReleaseCase> {
protected:
    [[nodiscard]] fs::path rel() const { return dir / "rel"; }

    void make_release(const Files &files) const
    {
        fs::remove_all(rel());
        fs::create_directories(rel());
        for (const auto &[name, content] : files) {
            fs::create_directories((rel() / name).parent_path());
            write("rel/" + name, content);
        }
    }

    void sign(Signing signing) const
    {
        const Ran ran =
            signing == Signing::per_file
                ? ibs({"sign", "--key", "user.key", "-q", "--force", "-r", "rel"})
                : ibs({"sign", "--key", "user.key", "-q", "--force", "--manifest", "rel/MANIFEST"});
        ASSERT_EQ(ran.status, 0) << ran.err;
    }

    [[nodiscard]] Ran verify(Signing signing, const char *jobs) const
    {
        std::vector<std::string> args{"verify", "--authority", "authority.pub", "--id", id,
                                      "-j",     jobs};
        if (signing == Signing::per_file) {
            args.emplace_back("-r");
            args.emplace_back("rel");
        } else {
            args.emplace_back("--manifest");
            args.emplace_back("rel/MANIFEST");
        }
        return ibs(args);
    }
};

TEST_P(ReleaseTable, ManifestAndPerFileSignatures)
{
    if (windows_program())
        GTEST_SKIP() << "links, FIFOs and line ends in names need a POSIX build";
    const ReleaseCase &row = GetParam();
    for (const Signing signing : {Signing::manifest, Signing::per_file}) {
        if (signing == Signing::per_file && row.per_file_status < 0)
            continue;
        for (const char *jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(signing == Signing::manifest ? "--manifest" : "-r") + " -j "
                         + jobs);
            make_release(row.files);
            fs::remove(dir / "a.old");
            fs::remove(dir / "a.sig.old");
            const Change change{dir, rel(), signing, [this, signing] { sign(signing); }};
            sign(signing);
            if (signing == Signing::manifest && !row.files.empty()) {
                // What ibs writes, sha512sum reads and finds good (but for the empty
                // manifest, in which it finds no line to check and says so).
                const Ran checked =
                    run_program({"sha512sum", "--strict", "-c", "MANIFEST"}, rel().string());
                EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
            }
            row.change(change);
            const Ran ran = verify(signing, jobs);
            if (signing == Signing::per_file) {
                EXPECT_EQ(ran.status, row.per_file_status) << ran.err;
                continue;
            }
            EXPECT_EQ(ran.status, row.status) << ran.err;
            EXPECT_EQ(ran.out, row.out);
            if (row.status == 1 && row.out.empty())
                EXPECT_EQ(ran.err.rfind(row.err, 0), 0U) << ran.err;
            else
                EXPECT_EQ(ran.err, row.err);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseTable, testing::ValuesIn(release_cases), RowName());

}  // namespace

namespace {

// What sign --manifest lists, reports and refuses: a link or a FIFO stops it before it
// writes anything; .sig files and names shaped like temporary files are files of the
// release, the manifest's own temporary files are not; an existing manifest is replaced
// only with --force, and only when it reads as one.
struct SignCase {
    const char *name;
    void (*prepare)(const fs::path &rel);
    std::vector<std::string> args;  // after the key
    std::string err;
    std::string manifest_paths;  // the paths that MANIFEST lists, or "unchanged"
    int status;
};

void PrintTo(const SignCase &row, std::ostream *os)
{
    *os << row.name;
}

const std::string written = "ibs: 3 files listed in rel/MANIFEST, signed in rel/MANIFEST.sig\n";

const SignCase sign_cases[] = {
    {"link_reported_nothing_written",
     [](const fs::path &rel) { fs::create_symlink("a", rel / "link"); },
     {},
     "ibs: link: is a symbolic link: not followed\n"
     "ibs: rel/MANIFEST: not written (entries that cannot be listed: 1)\n",
     "unchanged",
     2},
    {"links_skipped",
     [](const fs::path &rel) { fs::create_symlink("a", rel / "sub/link"); },
     {"--skip-links"},
     written,
     "a b sub/c",
     0},
    {"fifo_reported_nothing_written",
     [](const fs::path &rel) { ASSERT_EQ(mkfifo((rel / "pipe").c_str(), 0600), 0); },
     {},
     "ibs: pipe: is not a regular file\n"
     "ibs: rel/MANIFEST: not written (entries that cannot be listed: 1)\n",
     "unchanged",
     2},
    {"sig_files_and_temporary_names_listed",
     [](const fs::path &rel) {
         put(rel / "a.sig", "not a signature");
         put(rel / ".a.Xq3b9T", "");
         put(rel / ".MANIFEST.Xq3b9T", "");
         put(rel / ".MANIFEST.sig.Xq3b9T", "");
     },
     {},
     "ibs: 5 files listed in rel/MANIFEST, signed in rel/MANIFEST.sig\n",
     ".a.Xq3b9T a a.sig b sub/c",
     0},
    {"existing_manifest_kept",
     [](const fs::path &rel) { put(rel / "MANIFEST", "notes\n"); },
     {},
     "ibs: rel/MANIFEST: already exists (--force replaces it)\n",
     "unchanged",
     2},
    {"force_keeps_what_is_no_manifest",
     [](const fs::path &rel) { put(rel / "MANIFEST", "notes\n"); },
     {"--force"},
     "ibs: rel/MANIFEST: is not a manifest: not replaced\n",
     "unchanged",
     2},
    {"force_replaces_a_manifest",
     [](const fs::path &rel) {
         put(rel / "MANIFEST", "SHA512 (old) = " + std::string(128, '0') + "\n");
     },
     {"--force"},
     written,
     "a b sub/c",
     0},
};

class SignRelease : public Folder, public testing::WithParamInterface<SignCase> {};

TEST_P(SignRelease, ListsReportsAndRefuses)
{
    if (windows_program())
        GTEST_SKIP() << "links and FIFOs need a POSIX build";
    const SignCase &row = GetParam();
    const fs::path rel = dir / "rel";
    fs::create_directories(rel / "sub");
    for (const auto &[name, content] : standard)
        put(rel / name, content);
    row.prepare(rel);
    const std::string before = exists("rel/MANIFEST") ? read("rel/MANIFEST") : "";
    std::vector<std::string> args{"sign", "--key", "user.key", "--manifest", "rel/MANIFEST"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Ran ran = ibs(args);
    EXPECT_EQ(ran.status, row.status) << ran.err;
    EXPECT_EQ(ran.err, row.err);
    if (row.manifest_paths == "unchanged") {
        EXPECT_EQ(exists("rel/MANIFEST") ? read("rel/MANIFEST") : "", before);
        EXPECT_FALSE(exists("rel/MANIFEST.sig"));
        return;
    }
    // The paths listed, each line's "SHA512 (" and ") = HEX" taken off.
    std::string paths;
    std::istringstream lines(read("rel/MANIFEST"));
    for (std::string line; std::getline(lines, line);)
        paths += (paths.empty() ? "" : " ") + line.substr(8, line.size() - 8 - 4 - 128);
    EXPECT_EQ(paths, row.manifest_paths);
    const Ran verified = ibs(
        {"verify", "--authority", "authority.pub", "--id", id, "-q", "--manifest", "rel/MANIFEST"});
    EXPECT_EQ(verified.status, row.args.empty() || row.args[0] != "--skip-links" ? 0 : 2)
        << verified.err;
}

INSTANTIATE_TEST_SUITE_P(Release, SignRelease, testing::ValuesIn(sign_cases), RowName());

// A manifest that is signed but not in the manifest's form is refused whole, with its line:
// none of its files is reported good. One that is in form but not signed for this
// namespace is refused before it is parsed.
TEST_F(Folder, SignedManifestInAnotherFormRefused)
{
    fs::create_directories(dir / "rel");
    put(dir / "rel/a", "alpha\n");
    const Ran listed = run_program({"sha512sum", "--tag", "a"}, (dir / "rel").string());
    put(dir / "rel/MANIFEST", listed.out + "# signed by the release team\n");
    ASSERT_EQ(ibs({"sign", "--key", "user.key", "-n", "release", "--out", "rel/MANIFEST.sig",
                   "rel/MANIFEST"})
                  .status,
              0);
    const std::vector<std::string> verify{"verify", "--authority", "authority.pub", "--id",
                                          id,       "--manifest",  "rel/MANIFEST"};
    const Ran ran = ibs(verify);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "ibs: rel/MANIFEST: not a manifest: line 2: not a line \"SHA512 (PATH) = "
                       "HEX\"\n");

    put(dir / "rel/MANIFEST", listed.out);
    fs::remove(dir / "rel/MANIFEST.sig");
    ASSERT_EQ(
        ibs({"sign", "--key", "user.key", "--out", "rel/MANIFEST.sig", "rel/MANIFEST"}).status, 0);
    const Ran other = ibs(verify);
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "");
}

}  // namespace
