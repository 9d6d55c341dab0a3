/*
 * Tests the programs' file handling against a real file system, real descriptors and a
 * pseudo-terminal, from descriptor ownership and the wording of refusals to files written, read,
 * hashed and walked, and passphrases asked for. Most tests run over a table of rows that hold the
 * input and the expected result, and those that need files build on a fixture that gives them a
 * fresh folder. What belongs to the whole process, such as the umask or standard input, is put
 * back before the test ends. Where a test needs another standard output, session or controlling
 * terminal, a forked child does the work and answers by its exit status or through a pipe.
 */
#include "core/text.h"
#include "programs/files/descriptor.h"
#include "programs/files/folder.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/passphrase.h"
#include "tests/support/row_name.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies by iterator, not as a C string, so that null bytes inside the text are kept.
Bytes bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

std::string text_of(const Bytes &bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Gives the raw wait status, still to be taken apart with the W macros, or -1 when waitpid fails,
// which exited_cleanly does not take for a normal exit.
int wait_for(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

// WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child that
// a signal killed is not a clean exit.
bool exited_cleanly(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh folder for each test, removed with whatever it holds.
class Folder : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the six X's, so it needs a writable string. root
        // is set only after it succeeded, since TearDown runs even when SetUp fails and removes
        // whatever root names.
        std::string pattern = (fs::path(testing::TempDir()) / "ibs-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    [[nodiscard]] std::string path(const std::string &name) const { return (root / name).string(); }

    void write(const std::string &name, const std::string &content) const
    {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before the caller goes on. An existing file is overwritten.
        std::ofstream(path(name), std::ios::binary) << content;
    }

    // A file that cannot be opened reads as an empty string, so a check that a file exists has to
    // look at entries() or at content that is not empty.
    [[nodiscard]] std::string read(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Names directly in the folder, hidden ones included, but not what lies in its subfolders. As
    // a set they compare without regard to the order in which the directory lists them.
    [[nodiscard]] std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(root))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path root;
};

// Sets the process's umask for one test.
struct Umask {
    // umask sets the new mask and returns the old one in a single call. Copying is deleted because
    // each copy would restore the mask again when it goes.
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

// ScopedFd

bool is_open(int fd)
{
    // Asks about the number, not the file behind it: a closed number that another open has since
    // been given counts as open again. The checks therefore come before anything else is opened.
    return ::fcntl(fd, F_GETFD) != -1;
}

struct OwnerRow {
    std::string name;
    // What is done with the owners of two open descriptors before both go.
    void (*act)(ScopedFd &first, ScopedFd &second);
    // This is about the descriptor that first held at the start, whichever owner has it by the
    // end.
    bool first_open;  // afterwards
    bool second_open;
};

void PrintTo(const OwnerRow &row, std::ostream *os)
{
    *os << row.name;
}

class Owner : public testing::TestWithParam<OwnerRow> {};

// Each descriptor is closed by the one owner that holds it when it goes, unless it was
// released: a moved-from owner is empty, so that nothing is ever closed twice.
TEST_P(Owner, ClosesWhatItHoldsWhenItGoes)
{
    const OwnerRow &row = GetParam();
    // The numbers are kept outside the block because they are checked after both owners are gone.
    int first_fd = -1;
    int second_fd = -1;
    {
        ScopedFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ScopedFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(first.valid() && second.valid());
        first_fd = first.get();
        second_fd = second.get();
        row.act(first, second);
    }
    EXPECT_EQ(is_open(first_fd), row.first_open);
    EXPECT_EQ(is_open(second_fd), row.second_open);
    // The row that releases its descriptor leaves it open on purpose, so it is closed here and
    // does not leak into later tests.
    for (const int fd : {first_fd, second_fd})
        if (is_open(fd))
            ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, Owner,
    testing::Values(OwnerRow{"destroyed", [](ScopedFd &, ScopedFd &) {}, false, false},
                    OwnerRow{"released",
                             [](ScopedFd &first, ScopedFd &) {
                                 // After release nobody closes the descriptor, which is why this
                                 // row expects the first one to be open still.
                                 const int fd = first.get();
                                 EXPECT_EQ(first.release(), fd);
                                 EXPECT_FALSE(first.valid());
                             },
                             true, false},
                    OwnerRow{"moved_to_a_new_owner",
                             [](ScopedFd &first, ScopedFd &) {
                                 const int fd = first.get();
                                 // The new owner goes at the end of this function, while first
                                 // still exists, so the descriptor is closed there and the empty
                                 // first has nothing left to close.
                                 const ScopedFd moved(std::move(first));
                                 EXPECT_EQ(moved.get(), fd);
                                 EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move)
                             },
                             false, false},
                    OwnerRow{"moved_over_another",
                             [](ScopedFd &first, ScopedFd &second) {
                                 // The descriptor that the target held must be closed by the
                                 // assignment itself; no other owner would be left to close it
                                 // later.
                                 const int replaced = second.get();
                                 second = std::move(first);
                                 EXPECT_FALSE(is_open(replaced));
                                 EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move)
                             },
                             false, false},
                    OwnerRow{"closed",
                             [](ScopedFd &first, ScopedFd &) { EXPECT_TRUE(first.close()); }, false,
                             false},
                    OwnerRow{"close_fails",
                             [](ScopedFd &first, ScopedFd &) {
                                 ::close(first.get());
                                 // The descriptor was closed behind the owner's back, so its own
                                 // close fails. The owner must be empty even so: otherwise its
                                 // destructor would close the number again, which could by then
                                 // belong to another file.
                                 EXPECT_FALSE(first.close());
                                 EXPECT_FALSE(first.valid());
                             },
                             false, false}),
    RowName());

// refuse

TEST(Refuse, FillsTheReasonAndGivesTheStatus)
{
    ibs_error error{};
    EXPECT_EQ(refuse(error, IBS_MALFORMED, "larger than 64 KiB"), IBS_MALFORMED);
    EXPECT_STREQ(error.reason, "larger than 64 KiB");
    // One byte of the array is for the terminating null, so this is the longest reason that passes
    // without a cut.
    const std::string longest(sizeof error.reason - 1, 'a');
    EXPECT_EQ(refuse(error, IBS_FAILURE, longest), IBS_FAILURE);
    EXPECT_EQ(std::string(error.reason), longest);
}

// A reason that does not fit is cut where a character begins, and says that it was cut.
TEST(Refuse, CutsALongReasonAtACharacter)
{
    ibs_error error{};
    (void)refuse(error, IBS_FAILURE, std::string(300, 'a'));
    // 252 characters and three dots make 255, and the terminating null brings them to 256 bytes.
    EXPECT_EQ(std::string(error.reason), std::string(252, 'a') + "...");
    // The two bytes of \u00e9 would straddle the cut: the character goes whole.
    (void)refuse(error, IBS_FAILURE, std::string(251, 'a') + "\xc3\xa9" + std::string(50, 'b'));
    // The character takes the 252nd and 253rd bytes, so a cut after 252 would keep half of it.
    // Dropping it whole leaves 251 letters and the dots, 254 bytes in all.
    EXPECT_EQ(std::string(error.reason), std::string(251, 'a') + "...");
}

// put_file

struct ModeRow {
    std::string name;
    Secrecy secrecy;
    mode_t mask;
    // The permissions expected: 0600 for a secret file and 0644 for a public one, less the bits
    // that the umask takes away. With umask 077 a public file gets 0644 & ~077 = 0600.
    mode_t mode;
};

void PrintTo(const ModeRow &row, std::ostream *os)
{
    *os << row.name;
}

// WithParamInterface adds the parameter alone. Folder is already a testing::Test, and
// TestWithParam would bring in a second one.
class PutFileMode : public Folder, public testing::WithParamInterface<ModeRow> {};

TEST_P(PutFileMode, CreatesTheFileWithItsMode)
{
    const ModeRow &row = GetParam();
    // Set before the file is created, and restored by the destructor even when an assertion leaves
    // the test early.
    const Umask mask(row.mask);
    ibs_error error{};
    ASSERT_EQ(put_file(path("out"), bytes_of("content\n"), row.secrecy, false, error), IBS_OK)
        << error.reason;
    EXPECT_EQ(read("out"), "content\n");
    struct stat status {};
    ASSERT_EQ(::stat(path("out").c_str(), &status), 0);
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so the
    // comparison also shows that none of them is set.
    EXPECT_EQ(status.st_mode & 07777, row.mode);
    // Nothing else may be left in the folder, such as a temporary file that the content went
    // through.
    EXPECT_EQ(entries(), std::set<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PutFileMode,
    testing::Values(ModeRow{"secret_with_no_umask", Secrecy::secret_file, 0, 0600},
                    ModeRow{"secret_with_umask_022", Secrecy::secret_file, 022, 0600},
                    ModeRow{"public_with_umask_022", Secrecy::public_file, 022, 0644},
                    ModeRow{"public_with_no_umask", Secrecy::public_file, 0, 0644},
                    ModeRow{"public_with_umask_077", Secrecy::public_file, 077, 0600}),
    RowName());

TEST_F(Folder, PutFileReplacesOnlyWhenAsked)
{
    // The old content has to be there first, so that reading "new" proves a replacement; the
    // refusal when replacing was not asked for is a row of PutFileRefusal.
    write("out", "old");
    ibs_error error{};
    EXPECT_EQ(put_file(path("out"), bytes_of("new"), Secrecy::public_file, true, error), IBS_OK)
        << error.reason;
    EXPECT_EQ(read("out"), "new");
    EXPECT_EQ(entries(), std::set<std::string>{"out"});
}

struct RefusalRow {
    std::string name;
    std::string target;  // below the folder
    bool replace;
    ibs_status status;
    std::string why;
};

void PrintTo(const RefusalRow &row, std::ostream *os)
{
    *os << row.name;
}

// Every row starts from the same folder, with a file holding "old" and an empty subfolder, so a
// row needs only a target below it and the answer expected.
class PutFileRefusal : public Folder, public testing::WithParamInterface<RefusalRow> {};

// Each refusal leaves the folder as it was: the old NAME, and no temporary file.
TEST_P(PutFileRefusal, LeavesTheFolderAsItWas)
{
    const RefusalRow &row = GetParam();
    write("file", "old");
    fs::create_directory(path("folder"));
    // Taken after the set-up and before the call, so that any name added or lost by the refused
    // call shows as a difference.
    const std::set<std::string> before = entries();
    ibs_error error{};
    EXPECT_EQ(put_file(path(row.target), bytes_of("new"), Secrecy::secret_file, row.replace, error),
              row.status);
    EXPECT_STREQ(error.reason, row.why.c_str());
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read("file"), "old");
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

// The rows fail at different stages. A name that ends in a slash is an invalid argument, while the
// others are failures met in the file system. Replacing a folder fails, by its reason, only when
// the file is put in place, so that row also shows that the temporary file is gone by then.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PutFileRefusal,
    testing::Values(
        RefusalRow{"existing_file", "file", false, IBS_FAILURE, "already exists"},
        RefusalRow{"existing_folder", "folder", false, IBS_FAILURE, "already exists"},
        RefusalRow{"folder_replaced", "folder", true, IBS_FAILURE,
                   "cannot put it in place: Is a directory"},
        RefusalRow{"missing_folder", "missing/out", false, IBS_FAILURE,
                   "cannot create a temporary file beside it: No such file or directory"},
        RefusalRow{"folder_name", "folder/", false, IBS_INVALID_ARGUMENT, "names a folder"}),
    RowName());

TEST_F(Folder, RemoveFileRemovesIt)
{
    write("out", "x");
    ibs_error error{};
    EXPECT_EQ(remove_file(path("out"), error), IBS_OK) << error.reason;
    EXPECT_TRUE(entries().empty());
    // Removing a file that is not there is a failure, not a success with nothing to do.
    EXPECT_EQ(remove_file(path("out"), error), IBS_FAILURE);
    EXPECT_STREQ(error.reason, "cannot remove: No such file or directory");
}

// A child writes to a pipe as its standard output; every byte arrives unchanged.
TEST(PutFile, DashWritesStandardOutput)
{
    // The length is given because the text holds a null byte, at which a string made from the
    // literal alone would end. The line ends and the 0xff byte would show any translation on the
    // way.
    const std::string content("a\0b\r\n\xff", 6);
    int ends[2] = {};
    ASSERT_EQ(::pipe(ends), 0);
    // What the test printed so far stays out of the child's standard output.
    (void)std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ibs_error error{};
        // The child leaves through _exit, so that it neither runs the test program's exit handlers
        // nor flushes output buffers copied from the parent.
        const bool written =
            ::dup2(ends[1], STDOUT_FILENO) >= 0
            && put_file("-", bytes_of(content), Secrecy::secret_file, false, error) == IBS_OK;
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    // The parent has closed its own writing end by now. While that stayed open, the pipe would not
    // come to its end even after the child was gone, and this read would wait for ever.
    const std::string received = read_all(ends[0]);
    const int status = wait_for(child);
    EXPECT_TRUE(exited_cleanly(status)) << "status " << status;
    EXPECT_EQ(received, content);
}

// read_small_file

struct SizeRow {
    std::string name;
    std::size_t size;
    bool accepted;
};

void PrintTo(const SizeRow &row, std::ostream *os)
{
    *os << row.name;
}

class SmallFileSize : public Folder, public testing::WithParamInterface<SizeRow> {};

TEST_P(SmallFileSize, ReadsUpTo64KiB)
{
    const SizeRow &row = GetParam();
    std::string content(row.size, 'x');
    // The factor 7 shares no divisor with 256, so the pattern runs through all 256 byte values
    // before it repeats. Null bytes and line ends are thus among the content, and a lost byte
    // shifts everything after it.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    write("in", content);
    Bytes read;
    ibs_error error{};
    ASSERT_EQ(read_small_file(path("in"), read, error), row.accepted ? IBS_OK : IBS_MALFORMED)
        << error.reason;
    if (row.accepted)
        EXPECT_EQ(text_of(read), content);
    else
        EXPECT_STREQ(error.reason, "larger than 64 KiB");
}

// The limit itself is accepted: 65536 bytes are read whole, and 65537 are refused as malformed. An
// empty file is no error at this level.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallFileSize,
                         testing::Values(SizeRow{"empty", 0, true}, SizeRow{"one_byte", 1, true},
                                         SizeRow{"at_the_limit", std::size_t{64} * 1024, true},
                                         SizeRow{"over_the_limit", std::size_t{64} * 1024 + 1,
                                                 false}),
                         RowName());

TEST_F(Folder, SmallFileRefusals)
{
    fs::create_directory(path("folder"));
    Bytes read;
    ibs_error error{};
    // A missing file fails when it is opened. A folder can be opened for reading and fails only at
    // the first read, hence the two different reasons.
    EXPECT_EQ(read_small_file(path("missing"), read, error), IBS_FAILURE);
    EXPECT_STREQ(error.reason, "cannot open: No such file or directory");
    EXPECT_EQ(read_small_file(path("folder"), read, error), IBS_FAILURE);
    EXPECT_STREQ(error.reason, "cannot read: Is a directory");
}

// hash_file

struct HashRow {
    std::string name;
    std::string content;
    // The expected digest as 128 lower-case hexadecimal digits, two for each of its 64 bytes.
    std::string sha512;
};

void PrintTo(const HashRow &row, std::ostream *os)
{
    *os << row.name;
}

class HashFile : public Folder, public testing::WithParamInterface<HashRow> {};

TEST_P(HashFile, IsSha512OfTheBytes)
{
    const HashRow &row = GetParam();
    write("in", row.content);
    FileDigest digest{};
    ibs_error error{};
    ASSERT_EQ(hash_file(path("in"), digest, error), IBS_OK) << error.reason;
    EXPECT_EQ(to_hex(digest.data(), digest.size()), row.sha512);
}

// The million bytes span many of the blocks that the file is read in.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, HashFile,
    testing::Values(HashRow{"empty", "",
                            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
                    HashRow{"abc", "abc",
                            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
                    HashRow{"million_a", std::string(1000000, 'a'),
                            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}),
    RowName());

TEST_F(Folder, HashFileReadsStandardInputForDash)
{
    int ends[2] = {};
    ASSERT_EQ(::pipe(ends), 0);
    // Three bytes fit in the pipe's buffer, so the write does not wait for a reader. The writing
    // end is closed next, since otherwise hash_file would find no end of its input.
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    ::close(ends[1]);
    // Standard input belongs to the whole process. It is saved here and put back before the result
    // is checked, so that a failed assertion does not leave later tests reading from the pipe.
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(ends[0], STDIN_FILENO), 0);
    ::close(ends[0]);
    FileDigest digest{};
    ibs_error error{};
    const ibs_status hashed = hash_file("-", digest, error);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_EQ(hashed, IBS_OK) << error.reason;
    // Four bytes are enough to know the digest again; the row "abc" of HashFile compares all of
    // it.
    EXPECT_EQ(to_hex(digest.data(), 4), "ddaf35a1");

    EXPECT_EQ(hash_file(path("missing"), digest, error), IBS_FAILURE);
    EXPECT_STREQ(error.reason, "cannot open: No such file or directory");
}

// same_file and file_exists

TEST_F(Folder, SameFileIsOneInode)
{
    // Both files have the same content, so that nothing but their identity can tell them apart.
    write("a", "same");
    write("b", "same");
    ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
    EXPECT_TRUE(same_file(path("a"), path("a")));
    EXPECT_TRUE(same_file(path("a"), path("hard")));
    EXPECT_TRUE(same_file(path("a"), root.string() + "/./a"));
    EXPECT_FALSE(same_file(path("a"), path("b")));
    EXPECT_FALSE(same_file(path("a"), path("missing")));
    // A missing file has no inode to compare, so it is not even the same file as itself.
    EXPECT_FALSE(same_file(path("missing"), path("missing")));
}

// An output is one of the inputs when it is the same inode as one that existed when they
// were identified, or is the same file as one that did not exist then but does now.
TEST_F(Folder, InputsAreKnownByTheirInodes)
{
    write("a", "input");
    write("b", "not an input");
    ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
    // At this point "later" does not exist and has no inode to record, so it can be known only by
    // its path. That is why the file must not be made before this call.
    const InputFiles inputs = identify_inputs({path("a"), "-", path("later")});
    EXPECT_TRUE(is_input(inputs, path("a")));
    EXPECT_TRUE(is_input(inputs, path("hard")));
    EXPECT_TRUE(is_input(inputs, root.string() + "/./a"));
    EXPECT_FALSE(is_input(inputs, path("b")));
    EXPECT_FALSE(is_input(inputs, path("later")));
    // As an output "-" stands for standard output, so it does not match the "-" among the inputs.
    EXPECT_FALSE(is_input(inputs, "-"));
    // Nothing is identified again here: the same inputs give another answer because the path now
    // leads to a file.
    write("later", "made by the command");
    EXPECT_TRUE(is_input(inputs, path("later")));
}

// "-" is standard input: the file that it reads when it is a regular file (sign - < old.sig),
// and nothing that an output could be when it is a pipe.
TEST_F(Folder, StandardInputIsAnInputWhenItIsAFile)
{
    write("a", "input");
    write("b", "not an input");
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    {
        // This descriptor is closed at the end of the block; standard input holds a copy of its
        // own, which keeps the file open for identify_inputs.
        const ScopedFd file(::open(path("a").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.valid());
        ASSERT_GE(::dup2(file.get(), STDIN_FILENO), 0);
    }
    // Both sets are made while standard input is redirected and compared only after it has been
    // put back.
    const InputFiles from_file = identify_inputs({"-"});
    int ends[2] = {};
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_GE(::dup2(ends[0], STDIN_FILENO), 0);
    const InputFiles from_pipe = identify_inputs({"-"});
    ::dup2(saved, STDIN_FILENO);
    for (const int fd : {saved, ends[0], ends[1]})
        ::close(fd);
    EXPECT_TRUE(is_input(from_file, path("a")));
    EXPECT_FALSE(is_input(from_file, path("b")));
    // A pipe adds nothing to the files that exist, so no output can be taken for it.
    EXPECT_TRUE(from_pipe.existing.empty());
    EXPECT_FALSE(is_input(from_pipe, path("a")));
}

TEST_F(Folder, FileExistsCountsADanglingLink)
{
    write("a", "");
    // The link's target is never made, so a check that followed the link would find nothing. The
    // name is taken all the same, and that is what counts here.
    ASSERT_EQ(::symlink(path("missing").c_str(), path("dangling").c_str()), 0);
    EXPECT_TRUE(file_exists(path("a")));
    EXPECT_TRUE(file_exists(path("dangling")));
    EXPECT_FALSE(file_exists(path("missing")));
}

// read_passphrase_file

const char *const opening_empty =
    "the passphrase is empty: give the one that the key is encrypted with";

struct PassphraseRow {
    std::string name;
    std::string content;
    bool accepted;
    // For an accepted row this is the passphrase, for a refused one the full text of the reason,
    // so that a single comparison serves both.
    std::string result;  // the passphrase, or the reason
};

void PrintTo(const PassphraseRow &row, std::ostream *os)
{
    *os << row.name;
}

class PassphraseFile : public Folder, public testing::WithParamInterface<PassphraseRow> {};

TEST_P(PassphraseFile, IsTheFirstLine)
{
    const PassphraseRow &row = GetParam();
    write("pass", row.content);
    Bytes passphrase;
    ibs_error error{};
    // With open_file an empty passphrase is refused in the words of opening_empty;
    // ask_new_passphrase, tested further down, has other words for it.
    const ibs_status read =
        read_passphrase_file(path("pass"), PassphraseUse::open_file, passphrase, error);
    EXPECT_EQ(read, row.accepted ? IBS_OK : IBS_INVALID_ARGUMENT);
    EXPECT_EQ(read == IBS_OK ? text_of(passphrase) : std::string(error.reason), row.result);
}

// The line ends at the first line feed, and one carriage return right before it goes too:
// "secret\r\r\n" keeps one of its two. Without a line feed a final carriage return belongs to the
// passphrase, as do spaces anywhere. A line with nothing left is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, PassphraseFile,
    testing::Values(PassphraseRow{"lf", "secret\n", true, "secret"},
                    PassphraseRow{"cr_lf", "secret\r\n", true, "secret"},
                    PassphraseRow{"no_line_end", "secret", true, "secret"},
                    PassphraseRow{"cr_at_the_end_kept", "secret\r", true, "secret\r"},
                    PassphraseRow{"one_cr_taken", "secret\r\r\n", true, "secret\r"},
                    PassphraseRow{"cr_inside_kept", "sec\rret\n", true, "sec\rret"},
                    PassphraseRow{"second_line_ignored", "first\nsecond\n", true, "first"},
                    PassphraseRow{"spaces_kept", " a b \n", true, " a b "},
                    PassphraseRow{"empty", "", false, opening_empty},
                    PassphraseRow{"only_lf", "\n", false, opening_empty},
                    PassphraseRow{"only_cr_lf", "\r\n", false, opening_empty}),
    RowName());

// The terminal. A child process gets a pseudo-terminal as its controlling terminal and
// asks there; the test types into the terminal's other end.

enum class Ask { one, new_one };

// In the child: the terminal becomes its controlling terminal, the question is asked, and the
// result goes back through report as "ok:PASSPHRASE" or "no:STATUS:REASON", with the
// status as its number.
[[noreturn]] void ask_in_child(const Terminal &terminal, int report, Ask ask)
{
    ::close(terminal.master);
    // Only the leader of a session without a controlling terminal can acquire one. A child just
    // forked leads no process group, so setsid can succeed. The exit codes 10 to 13 tell the test
    // which step failed.
    if (::setsid() < 0)
        ::_exit(10);
    // Opening the terminal by its name gives this new session its controlling terminal. The
    // descriptor also serves at the end, to look whether echo is on again.
    const int own = ::open(terminal.slave_name.c_str(), O_RDWR);
    if (own < 0)
        ::_exit(11);
    Bytes passphrase;
    ibs_error error{};
    const ibs_status asked =
        ask == Ask::one
            ? ask_passphrase("Passphrase for key: ", PassphraseUse::open_file, passphrase, error)
            : ask_new_passphrase("key", passphrase, error);
    // A refusal is reported too, not turned into an exit code: the child exits with 0 after either
    // answer, as long as the report was written and echo is back on.
    const std::string result = asked == IBS_OK ? "ok:" + text_of(passphrase)
                                               : "no:" + std::to_string(asked) + ":" + error.reason;
    if (::write(report, result.data(), result.size()) != static_cast<ssize_t>(result.size()))
        ::_exit(12);
    ::_exit(echo_is_on(own) ? 0 : 13);
}

// A child asking on the terminal; report is the pipe's end that its result comes from.
pid_t start_asking(const Terminal &terminal, Ask ask, int &report)
{
    // Returns -1 when the pipe or the fork fails, and report is left as it was when there is no
    // pipe. The caller must check for a positive process number before it uses either.
    int ends[2] = {};
    if (::pipe(ends) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // This call does not return, so what follows runs in the parent alone.
        ask_in_child(terminal, ends[1], ask);
    }
    ::close(ends[1]);
    // The parent has given up its writing end, so reading the report comes to an end when the
    // child is gone, even if the child wrote nothing.
    report = ends[0];
    return child;
}

struct DialogueRow {
    std::string name;
    Ask ask;
    // The prompts in the order expected, each with what is typed in answer; the line feed at the
    // end of an answer is the Enter key.
    std::vector<Exchange> exchanges;
    std::string result;
};

void PrintTo(const DialogueRow &row, std::ostream *os)
{
    *os << row.name;
}

class Dialogue : public testing::TestWithParam<DialogueRow> {};

// Each prompt shows with echo already off; nothing typed shows; each Enter becomes the one
// line end that ibs writes; echo is on again at the end.
TEST_P(Dialogue, AsksWithEchoOff)
{
    const DialogueRow &row = GetParam();
    Terminal terminal;
    open_terminal(terminal);
    int report = -1;
    const pid_t child = start_asking(terminal, row.ask, report);
    ASSERT_GT(child, 0);

    std::string output;
    std::string expected;
    const bool answered = answer(terminal.master, row.exchanges, output, expected);
    // The child is ended before anything is asserted, because a failed assertion returns at once
    // and would leave it waiting at its prompt.
    const auto [status, result] = end_child(child, answered, terminal.master, output, report);

    ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
    EXPECT_EQ(output, expected);
    EXPECT_EQ(result, row.result);
    EXPECT_TRUE(exited_cleanly(status)) << "status " << status;
    // Looked at from the test's own end once the child is gone; the child made the same check for
    // itself before it exited.
    EXPECT_TRUE(echo_is_on(terminal.slave));
}

// An empty new passphrase is refused right after the first prompt, so that row has no second
// exchange. Two that differ are refused only after the second has been typed. The number after
// "no:" is the status.
INSTANTIATE_TEST_SUITE_P(Dialogues, Dialogue,
                         testing::Values(DialogueRow{"passphrase",
                                                     Ask::one,
                                                     {{"Passphrase for key: ", "typed secret\n"}},
                                                     "ok:typed secret"},
                                         DialogueRow{"empty",
                                                     Ask::one,
                                                     {{"Passphrase for key: ", "\n"}},
                                                     std::string("no:3:") + opening_empty},
                                         DialogueRow{
                                             "new_passphrase_empty",
                                             Ask::new_one,
                                             {{"New passphrase for key: ", "\n"}},
                                             "no:3:the passphrase is empty: give one, or "
                                             "--no-passphrase to write the key in the clear"},
                                         DialogueRow{"new_passphrase",
                                                     Ask::new_one,
                                                     {{"New passphrase for key: ", "fresh\n"},
                                                      {"Repeat the new passphrase: ", "fresh\n"}},
                                                     "ok:fresh"},
                                         DialogueRow{"new_passphrases_differ",
                                                     Ask::new_one,
                                                     {{"New passphrase for key: ", "fresh\n"},
                                                      {"Repeat the new passphrase: ", "fresh!\n"}},
                                                     "no:3:the two passphrases differ"}),
                         RowName());

// What a child asking on the terminal did when the terminal's interrupt character (as
// Ctrl-C sends it) came halfway through its passphrase.
struct Interrupted {
    bool prompted = false;
    bool echo_was_off = false;
    // True only if the prompt came and all five bytes were written, so a test that finds it true
    // may rely on the other fields.
    bool interrupted = false;
    int status = 0;
    std::string output;  // what the terminal showed
    std::string result;  // what the child reported
};

Interrupted interrupt_halfway(const Terminal &terminal)
{
    Interrupted seen;
    int report = -1;
    const pid_t child = start_asking(terminal, Ask::one, report);
    // With no child to talk to, every flag stays false, and the caller's assertion on interrupted
    // fails.
    if (child <= 0)
        return seen;
    // Typing waits for the prompt because echo is off by the time it shows. A key sent earlier
    // could reach the terminal while it still echoes, or before the child has got ready for the
    // signal.
    seen.prompted = read_until(terminal.master, seen.output, "Passphrase for key: ");
    seen.echo_was_off = !echo_is_on(terminal.slave);
    // Four letters and the interrupt character make five bytes. There is no line feed, so the
    // child is still waiting for the rest of its line when the terminal turns the last byte into
    // SIGINT.
    seen.interrupted = seen.prompted && ::write(terminal.master, "half\x03", 5) == 5;
    const Ended ended = end_child(child, seen.interrupted, terminal.master, seen.output, report);
    seen.status = ended.status;
    seen.result = ended.said;
    return seen;
}

// Ctrl-C while the passphrase is typed: the terminal gets its echo back, nothing more is
// written, and the child dies of SIGINT as it would have.
TEST(Terminal, InterruptRestoresEcho)
{
    Terminal terminal;
    open_terminal(terminal);
    const Interrupted seen = interrupt_halfway(terminal);
    ASSERT_TRUE(seen.interrupted) << "no prompt within the deadline; the terminal showed: "
                                  << seen.output;
    EXPECT_TRUE(seen.echo_was_off);
    // Neither the four letters nor a line end may follow the prompt.
    EXPECT_EQ(seen.output, "Passphrase for key: ");
    // The report is empty because the child dies inside the question, before it gets to write an
    // answer.
    EXPECT_EQ(seen.result, "");
    // Dying of the signal is not the same as exiting with an error code: it lets whoever started
    // the program see that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(seen.status) && WTERMSIG(seen.status) == SIGINT)
        << "status " << seen.status;
    EXPECT_TRUE(echo_is_on(terminal.slave));
}

TEST(Terminal, NoneToAsk)
{
    // Leaving the session is done in a child, so that the test program keeps its own terminal. It
    // also lets setsid succeed, which it would not for a process that leads its group.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session has no controlling terminal.
        Bytes passphrase;
        ibs_error error{};
        // The order matters: setsid has to drop the terminal before the other calls look for one,
        // and the reason is read only after the question was refused.
        const bool refused =
            ::setsid() >= 0 && !have_terminal()
            && ask_passphrase("Passphrase for key: ", PassphraseUse::open_file, passphrase, error)
                   == IBS_FAILURE
            && std::string(error.reason) == "no terminal to ask for a passphrase";
        ::_exit(refused ? 0 : 1);
    }
    const int status = wait_for(child);
    EXPECT_TRUE(exited_cleanly(status)) << "status " << status;
}

// The walk beneath a folder, and what is opened again of it after the tree changed under
// it: the entry sub/x, found by the walk, then the change, then open_walked.
struct WalkedRow {
    const char *name;
    // Runs between the walk and the opening, with the folder that was walked.
    void (*change)(const fs::path &root);
    const char *reason;  // "" when it opens
};

void PrintTo(const WalkedRow &row, std::ostream *os)
{
    *os << row.name;
}

// The changes in the table are functions without captures and cannot reach the fixture's write, so
// they use this with a full path.
void put(const fs::path &file, const std::string &content)
{
    std::ofstream(file, std::ios::binary) << content;
}

const WalkedRow walked_rows[] = {
    {"unchanged", [](const fs::path &) {}, ""},
    {"folder_swapped_for_a_link",
     [](const fs::path &root) {
         // The link leads to the renamed folder, so sub/x still reaches the very file that the
         // walk saw. It must be refused all the same, because the way to it now goes through a
         // link.
         fs::rename(root / "sub", root / "old");
         fs::create_directory_symlink("old", root / "sub");
     },
     "its folder was replaced while ibs walked it: not followed"},
    {"folder_swapped_for_another",
     [](const fs::path &root) {
         // The new folder holds a file of the same name and content, so that only the folder's
         // identity gives the change away.
         fs::rename(root / "sub", root / "old");
         fs::create_directory(root / "sub");
         put(root / "sub/x", "x\n");
     },
     "its folder was replaced while ibs walked it: not followed"},
    // The new file is made before the old one goes, so that it cannot take its inode.
    {"file_replaced",
     [](const fs::path &root) {
         put(root / "sub/new", "x\n");
         // The rename takes the place of the old file in one step. The content is the same as
         // before, so a comparison of bytes would not notice.
         fs::rename(root / "sub/new", root / "sub/x");
     },
     "was replaced while ibs walked its folder"},
    {"file_swapped_for_a_link",
     [](const fs::path &root) {
         // The link points at the file that was walked, under its new name: being a link is reason
         // enough to refuse it.
         fs::rename(root / "sub/x", root / "sub/y");
         fs::create_symlink("y", root / "sub/x");
     },
     "is a symbolic link: not followed"},
    {"file_swapped_for_a_fifo",
     [](const fs::path &root) {
         // An ordinary open for reading waits on a FIFO until somebody opens it for writing.
         // Nobody does here, so code that opened it that way would hang the test.
         fs::remove(root / "sub/x");
         ASSERT_EQ(::mkfifo((root / "sub/x").c_str(), 0600), 0);
     },
     "is not a regular file"},
};

class WalkedFile : public Folder, public testing::WithParamInterface<WalkedRow> {};

TEST_P(WalkedFile, OpensOnlyWhatTheWalkSaw)
{
    const WalkedRow &row = GetParam();
    fs::create_directories(root / "sub/deeper");
    write("sub/x", "x\n");
    write("a.b", "a\n");
    fs::create_symlink("sub/x", root / "link");
    std::vector<WalkEntry> found;
    ibs_error error{};
    ASSERT_EQ(walk_folder(root.string(), found, error), IBS_OK) << error.reason;
    // Every entry, in byte order of the paths ("a.b" before "link", "sub" before "sub/x"),
    // links not followed.
    std::vector<std::string> listed;
    listed.reserve(found.size());
    for (const WalkEntry &entry : found)
        listed.push_back(entry.relative + ":" + std::to_string(static_cast<int>(entry.kind)));
    // The number after each path is the entry's kind: 0 for a regular file, 1 for a folder, 2 for
    // a symbolic link. The folder that was walked is not listed itself.
    const std::vector<std::string> expected{"a.b:0", "link:2", "sub:1", "sub/deeper:1", "sub/x:0"};
    ASSERT_EQ(listed, expected);
    // The opening below takes the last entry, which is sub/x only because no other path here sorts
    // after it. A name added to the tree must sort before it.
    EXPECT_EQ(found.back().path, root.string() + "/sub/x");

    row.change(root);
    ScopedFd file;
    const ibs_status status = open_walked(found.back(), "x", file, error);
    if (std::string(row.reason).empty()) {
        ASSERT_EQ(status, IBS_OK) << error.reason;
        Bytes content;
        // Reads from the descriptor that open_walked gave, so the path is not looked up a second
        // time.
        ASSERT_EQ(read_small_open(file.get(), content, error), IBS_OK);
        EXPECT_EQ(text_of(content), "x\n");
    } else {
        EXPECT_EQ(status, IBS_FAILURE);
        EXPECT_STREQ(error.reason, row.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, WalkedFile, testing::ValuesIn(walked_rows), RowName());

}  // namespace
