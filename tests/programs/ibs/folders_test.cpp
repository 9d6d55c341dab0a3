// ibs sign and verify of many files as a process: folders walked with -r, in byte order of
// their paths, what is refused or skipped there, and the same output and files whatever -j
// is; and --json's lines against the text that the same calls print.

#include "tests/programs/ibs/program_folder.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string &id = known::identity;

std::string good(const std::string &name)
{
    return name + ": Good signature from " + id + "\n";
}

enum class Call { sign, verify };

// A folder of files to sign or verify: its files (and their contents), whether it is
// signed with sign -r before the call, what is added, removed, moved and made a FIFO after
// that, and its links, made last.
struct FolderCase {
    const char *name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    bool signed_first;
    std::vector<std::string> added;    // after the signing
    std::vector<std::string> removed;  // after the signing
    std::vector<std::string> args;     // after the command's key or authority options
    Call call;
    int status;
    std::string out;
    std::string err;
    // After the signing, before the links: files moved (from, to), and FIFOs made.
    std::vector<std::pair<std::string, std::string>> moved{};
    std::vector<std::string> fifos{};
};

void PrintTo(const FolderCase &row, std::ostream *os)
{
    *os << row.name;
}

const std::string sign_summary_none = "ibs: 0 signed, 0 already signed, 1 failed\n";

const FolderCase folder_cases[] = {
    {"nested_folders_signed",
     {"tree/b", "tree/a/c", "tree/a.b", "tree/a/d/e"},
     {},
     false,
     {},
     {},
     {"-r", "tree"},
     Call::sign,
     0,
     "",
     "ibs: 4 signed, 0 already signed, 0 failed\n"},
    // "a.b" comes before "a/c": the paths' bytes, not the folders one by one.
    {"nested_folders_verified_in_byte_order",
     {"tree/b", "tree/a/c", "tree/a.b", "tree/a/d/e"},
     {},
     true,
     {},
     {},
     {"-r", "tree"},
     Call::verify,
     0,
     good("tree/a.b") + good("tree/a/c") + good("tree/a/d/e") + good("tree/b"),
     "ibs: 4 good, 0 bad, 0 missing, 0 unreadable\n"},
    {"link_not_followed_when_signing",
     {"tree/a"},
     {{"tree/l", "a"}},
     false,
     {},
     {},
     {"-r", "tree"},
     Call::sign,
     2,
     "",
     "ibs: tree/l: is a symbolic link: not followed\nibs: 1 signed, 0 already signed, 1 failed\n"},
    {"link_skipped_when_signing",
     {"tree/a"},
     {{"tree/l", "a"}},
     false,
     {},
     {},
     {"-r", "--skip-links", "tree"},
     Call::sign,
     0,
     "",
     "ibs: 1 signed, 0 already signed, 0 failed, 1 links skipped\n"},
    {"link_not_followed_when_verifying",
     {"tree/a"},
     {{"tree/l", "a"}},
     true,
     {},
     {},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/a"),
     "ibs: tree/l: is a symbolic link: not followed\nibs: 1 good, 0 bad, 0 missing, 1 "
     "unreadable\n"},
    {"signature_without_its_file",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {"tree/b"},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/a"),
     "ibs: tree/b.sig: is a signature whose file is missing\nibs: 1 good, 0 bad, 1 missing, 0 "
     "unreadable\n"},
    {"signature_of_a_folder",
     {"tree/a", "tree/d/x"},
     {},
     true,
     {"tree/d.sig"},
     {},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/a") + good("tree/d/x"),
     "ibs: tree/d.sig: is a signature whose file is a folder\nibs: 2 good, 0 bad, 1 missing, 0 "
     "unreadable\n"},
    {"file_without_signature",
     {"tree/a"},
     {},
     true,
     {"tree/c"},
     {},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/a"),
     "ibs: tree/c: has no signature file (.sig)\nibs: 1 good, 0 bad, 1 missing, 0 unreadable\n"},
    {"temporary_file_reported",
     {"tree/a"},
     {},
     true,
     {"tree/.a.sig.Ab12Cd"},
     {},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/a"),
     "ibs: tree/.a.sig.Ab12Cd: is the temporary file of an unfinished write: remove it\n"
     "ibs: 1 good, 0 bad, 0 missing, 1 unreadable\n"},
    {"temporary_file_skipped_when_signing",
     {"tree/a", "tree/.a.sig.Ab12Cd"},
     {},
     false,
     {},
     {},
     {"-r", "tree"},
     Call::sign,
     0,
     "",
     "ibs: 1 signed, 0 already signed, 0 failed\n"},
    {"already_signed_left_alone",
     {"tree/a", "tree/b"},
     {},
     true,
     {"tree/c"},
     {},
     {"-r", "tree"},
     Call::sign,
     0,
     "",
     "ibs: 1 signed, 2 already signed, 0 failed\n"},
    // A .sig that is not this key's, for this namespace, is not taken for already signed.
    {"signature_for_another_namespace_reported",
     {"tree/a"},
     {},
     true,
     {},
     {},
     {"-r", "--namespace", "other", "tree"},
     Call::sign,
     2,
     "",
     "ibs: tree/a.sig: is a signature by another key or for another namespace (--force signs "
     "it again)\nibs: 0 signed, 0 already signed, 1 failed\n"},
    // This key's .sig of a file changed since (here: another file's signature) is no
    // signature of it: signing it again by itself would sign whatever it now holds.
    {"changed_since_signed_reported",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {},
     {"-r", "tree"},
     Call::sign,
     2,
     "",
     "ibs: tree/b.sig: tree/b changed since it was signed (--force signs it again)\n"
     "ibs: 1 signed, 0 already signed, 1 failed\n",
     {{"tree/a.sig", "tree/b.sig"}}},
    {"changed_since_signed_reported_among_several_inputs",
     {"tree/a", "tree/b", "tree/c"},
     {},
     true,
     {},
     {},
     {"tree/a", "tree/b", "tree/c"},
     Call::sign,
     2,
     "",
     "ibs: tree/b.sig: tree/b changed since it was signed (--force signs it again)\n"
     "ibs: 1 signed, 1 already signed, 1 failed\n",
     {{"tree/a.sig", "tree/b.sig"}}},
    {"changed_since_signed_forced",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {},
     {"-r", "--force", "tree"},
     Call::sign,
     0,
     "",
     "ibs: 2 signed, 0 already signed, 0 failed\n",
     {{"tree/a.sig", "tree/b.sig"}}},
    {"signature_for_another_namespace_reported_among_several_inputs",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {},
     {"--namespace", "other", "tree/a", "tree/b"},
     Call::sign,
     2,
     "",
     "ibs: tree/a.sig: is a signature by another key or for another namespace (--force signs "
     "it again)\nibs: tree/b.sig: is a signature by another key or for another namespace "
     "(--force signs it again)\nibs: 0 signed, 0 already signed, 2 failed\n"},
    {"not_a_signature_reported",
     {"tree/a", "tree/b"},
     {},
     true,
     {"tree/b.sig"},
     {},
     {"-r", "tree"},
     Call::sign,
     2,
     "",
     "ibs: tree/b.sig: this is not a signature file\nibs: 0 signed, 1 already signed, 1 failed\n"},
    {"already_signed_forced",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {},
     {"-r", "--force", "tree"},
     Call::sign,
     0,
     "",
     "ibs: 2 signed, 0 already signed, 0 failed\n"},
    {"name_with_a_newline",
     {"tree/new\nline", "tree/z"},
     {},
     true,
     {},
     {},
     {"-r", "tree"},
     Call::verify,
     0,
     good("tree/new\\x0aline") + good("tree/z"),
     "ibs: 2 good, 0 bad, 0 missing, 0 unreadable\n"},
    {"folder_without_r_signed",
     {"tree/a"},
     {},
     false,
     {},
     {},
     {"tree"},
     Call::sign,
     2,
     "",
     "ibs: tree: is a folder (-r signs every file beneath it)\n"},
    {"folder_without_r_verified",
     {"tree/a"},
     {},
     true,
     {},
     {},
     {"tree"},
     Call::verify,
     2,
     "",
     "ibs: tree: is a folder (-r verifies every file beneath it)\n"},
    // tree/* over a signed folder: each X.sig is X's signature, never an INPUT.
    {"glob_over_a_signed_folder_verified",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {},
     {"tree/a", "tree/a.sig", "tree/b", "tree/b.sig"},
     Call::verify,
     0,
     good("tree/a") + good("tree/b"),
     "ibs: 2 good, 0 bad, 0 missing, 0 unreadable\n"},
    {"glob_over_a_signed_folder_signed",
     {"tree/a"},
     {},
     true,
     {"tree/c"},
     {},
     {"tree/a", "tree/a.sig", "tree/c"},
     Call::sign,
     0,
     "",
     "ibs: 1 signed, 1 already signed, 0 failed\n"},
    // a.sig.sig planted beside a.sig: a.sig is left out, so its .sig is no signature of a
    // verified file, and nothing in a verified folder goes unreported.
    {"signature_of_a_signature_reported",
     {"tree/a"},
     {},
     true,
     {"tree/a.sig.sig", "tree/a.sig.sig.sig"},
     {},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/a"),
     "ibs: tree/a.sig.sig: is a signature of a file that is not verified\n"
     "ibs: tree/a.sig.sig.sig: is a signature of a file that is not verified\n"
     "ibs: 1 good, 0 bad, 2 missing, 0 unreadable\n"},
    // The same as a glob: a.sig is a's signature, so a.sig.sig is an INPUT, whose .sig is
    // no signature.
    {"signature_of_a_signature_in_a_glob",
     {"tree/a"},
     {},
     true,
     {"tree/a.sig.sig", "tree/a.sig.sig.sig"},
     {},
     {"tree/a", "tree/a.sig", "tree/a.sig.sig", "tree/a.sig.sig.sig"},
     Call::verify,
     2,
     good("tree/a"),
     "ibs: tree/a.sig.sig.sig: this is not a signature file\n"
     "ibs: 1 good, 0 bad, 0 missing, 1 unreadable\n"},
    {"empty_folder_verified",
     {"tree/sub/a.sig.Ab12Cd"},
     {},
     false,
     {},
     {"tree/sub/a.sig.Ab12Cd"},
     {"-r", "tree"},
     Call::verify,
     2,
     "",
     "ibs: tree: holds no file to verify\nibs: 0 good, 0 bad, 1 missing, 0 unreadable\n"},
    // A .sig that is a link is not followed out of the folder, even to a good signature.
    {"signature_link_not_followed",
     {"tree/a", "tree/b"},
     {{"tree/a.sig", "../outside.sig"}},
     true,
     {},
     {},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/b"),
     "ibs: tree/a.sig: is a symbolic link: not followed\n"
     "ibs: 1 good, 0 bad, 0 missing, 1 unreadable\n",
     {{"tree/a.sig", "outside.sig"}}},
    // A FIFO where a file or its .sig should be is refused, never waited on.
    {"fifo_signature_walked",
     {"tree/a", "tree/b"},
     {},
     true,
     {},
     {"tree/a.sig"},
     {"-r", "tree"},
     Call::verify,
     2,
     good("tree/b"),
     "ibs: tree/a.sig: is not a regular file\nibs: 1 good, 0 bad, 0 missing, 1 unreadable\n",
     {},
     {"tree/a.sig"}},
    {"fifo_signature_named",
     {"tree/a"},
     {},
     true,
     {},
     {"tree/a.sig"},
     {"tree/a"},
     Call::verify,
     2,
     "",
     "ibs: tree/a.sig: is not a regular file\n",
     {},
     {"tree/a.sig"}},
    {"fifo_input_named",
     {"tree/a"},
     {},
     true,
     {},
     {},
     {"tree/a", "tree/p"},
     Call::sign,
     2,
     "",
     "ibs: tree/p: is not a regular file\n"
     "ibs: 0 signed, 1 already signed, 1 failed\n",
     {},
     {"tree/p"}},
    {"fifo_signature_forced",
     {"tree/a"},
     {},
     true,
     {},
     {"tree/a.sig"},
     {"--force", "tree/a"},
     Call::sign,
     2,
     "",
     "ibs: tree/a.sig: is not a signature that ibs can read: --force replaces only a signature; "
     "remove it yourself if it is not an authority's key\n",
     {},
     {"tree/a.sig"}},
};

class FolderTable : public Folder, public testing::WithParamInterface<FolderCase> {
protected:
    // The case's folder, made afresh.
    void make_tree() const
    {
        const FolderCase &row = GetParam();
        fs::remove_all(dir / "tree");
        fs::create_directories(dir / "tree");
        for (const std::string &file : row.files)
            put(file);
        if (row.signed_first)
            (void)ibs({"sign", "--key", "user.key", "-r", "tree"});
        for (const std::string &file : row.added)
            put(file);
        for (const std::string &file : row.removed)
            fs::remove(dir / file);
        for (const auto &[from, to] : row.moved)
            fs::rename(dir / from, dir / to);
        for (const std::string &fifo : row.fifos)
            ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0) << fifo;
        for (const auto &[link, target] : row.links)
            fs::create_symlink(target, dir / link);
    }

    void put(const std::string &file) const
    {
        fs::create_directories((dir / file).parent_path());
        write(file, "content of " + file + "\n");
    }

    [[nodiscard]] static std::vector<std::string> command_for(const std::string &jobs)
    {
        const FolderCase &row = GetParam();
        std::vector<std::string> args =
            row.call == Call::verify
                ? std::vector<std::string>{"verify", "--authority", "authority.pub", "--id", id}
                : std::vector<std::string>{"sign", "--key", "user.key"};
        args.insert(args.end(), {"-j", jobs});
        args.insert(args.end(), row.args.begin(), row.args.end());
        return args;
    }

    // Every name in the tree, links included.
    [[nodiscard]] std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(dir / "tree"))
            found.insert(fs::relative(entry.path(), dir).generic_string());
        return found;
    }
};

TEST_P(FolderTable, SameOutputAndFilesForOneThreadAndEight)
{
    const FolderCase &row = GetParam();
    // A Windows build, whose every process starts slowly under the emulator, walks two
    // folders: their order and a temporary file, the walk's own half on that system.
    const std::string case_name = row.name;
    if (windows_program() && case_name != "nested_folders_verified_in_byte_order"
        && case_name != "temporary_file_reported")
        GTEST_SKIP() << "a POSIX build's case (links, line ends) or one left to it";
    std::set<std::string> files[2];
    int run = 0;
    for (const char *jobs : {"1", "8"}) {
        make_tree();
        const Ran ran = ibs(command_for(jobs));
        EXPECT_EQ(ran.status, row.status) << "-j " << jobs << ": " << ran.err;
        EXPECT_EQ(ran.out, row.out) << "-j " << jobs;
        EXPECT_EQ(ran.err, row.err) << "-j " << jobs;
        files[run++] = names();
        for (const std::string &name : names()) {
            // No .sig is signed, but the case's own planted ones; each that ibs wrote holds
            // (one that the case moved into place is its own).
            if (std::find(row.added.begin(), row.added.end(), name) == row.added.end()) {
                EXPECT_EQ(name.find(".sig.sig"), std::string::npos) << name;
            }
            if (row.call == Call::verify || name.size() < 4
                || name.compare(name.size() - 4, 4, ".sig") != 0
                || std::find(row.fifos.begin(), row.fifos.end(), name) != row.fifos.end()
                || std::find(row.added.begin(), row.added.end(), name) != row.added.end()
                || std::any_of(row.moved.begin(), row.moved.end(),
                               [&name](const auto &move) { return move.second == name; }))
                continue;
            const std::string file = name.substr(0, name.size() - 4);
            const Ran checked =
                ibs({"verify", "--authority", "authority.pub", "--id", id, "-q", file});
            EXPECT_EQ(checked.status, 0) << "-j " << jobs << ": " << checked.err;
        }
    }
    EXPECT_EQ(files[0], files[1]);
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderTable, testing::ValuesIn(folder_cases), RowName());

// The JSON lines of a tree with a good, a bad and a missing signature, a link and names that
// JSON must escape, read by python3's json module: one object per INPUT, in the text's
// order, agreeing with what the same call prints as text.
class JsonLines : public Folder {};

// "A|B|C|D" and a line end.
std::string joined(const std::vector<std::string> &parts)
{
    std::string line;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            line += '|';
        line += parts[k];
    }
    return line + "\n";
}

TEST_F(JsonLines, ParseAndAgreeWithTheText)
{
    if (windows_program())
        GTEST_SKIP() << "symbolic links need a POSIX build";
    if (run_program({"python3", "-c", "import json"}, dir.string()).status != 0)
        GTEST_SKIP() << "no python3 here";
    fs::create_directories(dir / "tree/sub");
    for (const char *file : {"tree/a\"quoted\"", "tree/back\\slash", "tree/sub/bad", "tree/z"})
        write(file, std::string("content of ") + file);
    fs::create_symlink("z", dir / "tree/link");
    ASSERT_EQ(ibs({"sign", "--key", "user.key", "-r", "tree"}).status, 2);
    write("tree/sub/bad", "changed");
    write("tree/unsigned", "new");

    const std::vector<std::string> verify{"verify", "--authority", "authority.pub", "--id",
                                          id,       "-r",          "tree"};
    std::vector<std::string> with_json = verify;
    with_json.emplace_back("--json");
    const Ran text = ibs(verify);
    const Ran json = ibs(with_json);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.status, 2);
    // Each object as "RESULT|FILE|IDENTITY|REASON", the JSON's values decoded.
    const Ran read =
        run_program({"python3", "-c",
                     "import json, sys\n"
                     "for line in sys.stdin:\n"
                     "    o = json.loads(line)\n"
                     "    assert set(o) <= {'file', 'result', 'identity', 'reason'}, o\n"
                     "    print('|'.join([o['result'], o['file'], o.get('identity', ''), "
                     "o.get('reason', '')]))\n"},
                    dir.string(), json.out);
    ASSERT_EQ(read.status, 0) << read.err;

    // What the text says of each file, in the same form: good lines on standard output,
    // errors and bad signatures on standard error.
    std::string expected;
    std::istringstream out(text.out);
    std::istringstream err(text.err);
    std::string good_line;
    std::string error_line;
    for (const char *file : {"tree/a\"quoted\"", "tree/back\\\\slash", "tree/link", "tree/sub/bad",
                             "tree/unsigned", "tree/z"}) {
        const std::string name = file;
        if (name == "tree/link" || name == "tree/unsigned" || name == "tree/sub/bad") {
            ASSERT_TRUE(std::getline(err, error_line));
            if (name == "tree/sub/bad") {
                const std::string lead = "ibs: tree/sub/bad.sig: bad signature: ";
                ASSERT_EQ(error_line.rfind(lead, 0), 0U) << error_line;
                expected += joined({"bad", name, id, error_line.substr(lead.size())});
            } else {
                const std::string lead = "ibs: " + name + ": ";
                ASSERT_EQ(error_line.rfind(lead, 0), 0U) << error_line;
                expected += joined({"error", name, "", error_line.substr(lead.size())});
            }
        } else {
            ASSERT_TRUE(std::getline(out, good_line));
            EXPECT_EQ(good_line + "\n", good(name));
            expected += joined({"good", name, id, ""});
        }
    }
    EXPECT_EQ(read.out, expected);
    ASSERT_TRUE(std::getline(err, error_line));
    EXPECT_EQ(error_line, "ibs: 3 good, 1 bad, 1 missing, 1 unreadable");
    // JSON's standard error has the same error lines and no summary.
    EXPECT_EQ(json.err + error_line + "\n", text.err);

    // sign's results: signed, skipped (already signed) and error.
    std::vector<std::string> sign{"sign", "--key", "user.key", "-r", "tree", "--json"};
    const Ran signed_json = ibs(sign);
    EXPECT_EQ(signed_json.status, 2);
    EXPECT_NE(signed_json.out.find("{\"file\": \"tree/unsigned\", \"result\": \"signed\"}\n"),
              std::string::npos)
        << signed_json.out;
    EXPECT_NE(signed_json.out.find("{\"file\": \"tree/z\", \"result\": \"skipped\", \"reason\": "
                                   "\"already signed\"}\n"),
              std::string::npos)
        << signed_json.out;
    EXPECT_NE(signed_json.out.find("{\"file\": \"tree/link\", \"result\": \"error\", \"reason\": "
                                   "\"is a symbolic link: not followed\"}\n"),
              std::string::npos)
        << signed_json.out;
    // --json prints on standard output, which --out - would write the signature to.
    const Ran refused = ibs({"sign", "--key", "user.key", "--out", "-", "--json", "fox.txt"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
}

}  // namespace
