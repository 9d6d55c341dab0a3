// ibs as a process: what it writes on its outputs, the files it leaves, and how it exits.

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/formats/signature.h"
#include "library/profile/operations.h"
#include "programs/ibs/commands.h"

#include "tests/programs/ibs/program_folder.h"
#include "tests/support/forgery.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A reference, not a copy. The tables below build this text into their rows while the program's
// static objects are initialised, so the string behind it has to be initialised before them.
const std::string &id = known::identity;

// Finds out by running the command: one that cannot be started and one that fails both count as
// absent. The folder is of no matter, since nothing is read or written.
bool openssl_here()
{
    return run_program({"openssl", "version"}, ".").status == 0;
}

using ProgramSession = Folder;

// From setup to verify, with every secret file encrypted, and what the library's own tool
// makes of the authority's files.
TEST_F(ProgramSession, SetupExtractSignVerify)
{
    // The value of --out is a prefix: the command leaves ca.key, encrypted under the passphrase in
    // the file pass, and ca.pub. Each later step of the session reads one of the two or what was
    // made from them, so a failed setup ends the test here.
    Ran ran = ibs({"setup", "--out", "ca", "--new-passphrase-file", "pass"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The output is 64 hexadecimal digits and a line feed, hence 65 bytes. The digits are copied
    // out because ran is assigned again by each later command, while both show checks below still
    // need them.
    ASSERT_EQ(ran.out.size(), 65U);
    const std::string fingerprint = ran.out.substr(0, 64);
    // The first character that is not a lower-case hexadecimal digit stands at index 64, which
    // proves in one search that the 64 before it are digits and that the last byte, the line feed,
    // is not.
    EXPECT_EQ(ran.out.find_first_not_of("0123456789abcdef"), 64U);
    EXPECT_EQ(ran.err, "");
    // POSIX permission bits are asked of a POSIX build alone. The mask 0777 drops the file type
    // that st_mode also holds, and 0600 then means that the owner may read and write the secret
    // key and nobody else may do anything with it.
    if (!windows_program()) {
        struct stat key_stat {};
        ASSERT_EQ(stat((dir / "ca.key").c_str(), &key_stat), 0);
        EXPECT_EQ(key_stat.st_mode & 0777U, 0600U);
    }

    ran = ibs({"show", "ca.pub"});
    EXPECT_EQ(ran.out, "ca.pub: authority public key\nauthority: " + fingerprint + "\n");
    // No passphrase is given here, so show can tell only that the key is encrypted: whose it is
    // lies inside the encryption, and the expected line names both possibilities and no
    // fingerprint.
    ran = ibs({"show", "ca.key"});
    EXPECT_EQ(ran.out, "ca.key: encrypted private key (an authority's or a user's)\n");

    // Two passphrases are at work: pass opens the authority's key, pass2 encrypts the new user
    // key. Because they are in different files, a mix-up of the two options would make this
    // command or the signing below fail.
    ran = ibs({"extract", "--authority", "ca.key", "--passphrase-file", "pass", "--id", id, "--out",
               "zoe.key", "--new-passphrase-file", "pass2"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out + ran.err, "");

    write("report.txt", "quarterly figures\n");
    // The folder already holds a signature of fox.txt, made under the known authority, so --force
    // is needed to replace it. The verification below under ca.pub succeeds for fox.txt only if
    // the replacement took place, since the old signature names another authority.
    ran = ibs({"sign", "--key", "zoe.key", "--passphrase-file", "pass2", "report.txt", "fox.txt",
               "--force"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out + ran.err, "ibs: 2 signed, 0 already signed, 0 failed\n");
    ran = ibs({"show", "report.txt.sig"});
    EXPECT_EQ(ran.out, "report.txt.sig: signature\nauthority: " + fingerprint + "\nidentity: " + id
                           + "\nnamespace: file\n");

    // No --signature is given: each input's signature is looked for beside it, under its name with
    // .sig added, which is where sign put it.
    ran = ibs({"verify", "--authority", "ca.pub", "--id", id, "report.txt", "fox.txt"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "report.txt: Good signature from " + id + "\nfox.txt: Good signature from "
                           + id + "\n");
    EXPECT_EQ(ran.err, "ibs: 2 good, 0 bad, 0 missing, 0 unreadable\n");

    // No temporary file is left beside the outputs.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0U) << entry.path();

    // The checks of ibs itself are done by now, so a machine without openssl loses only the two
    // that follow.
    if (!openssl_here())
        GTEST_SKIP() << "no openssl command here";
    // The names are relative, so the command runs in the test's folder. With -passin file:pass
    // openssl takes the passphrase from the same file that setup read, and -check tests that the
    // parts of the private key agree with each other.
    EXPECT_EQ(run_program(
                  {"openssl", "pkey", "-in", "ca.key", "-passin", "file:pass", "-check", "-noout"},
                  dir.string())
                  .status,
              0);
    EXPECT_EQ(
        run_program({"openssl", "pkey", "-pubin", "-in", "ca.pub", "-noout", "-text"}, dir.string())
            .status,
        0);
}

// The known answers through the program: the extraction writes user.key byte for byte, and
// the vectors' signatures verify.
TEST_F(ProgramSession, ReproducesTheKnownAnswers)
{
    // Two extractions can be compared byte for byte only if nothing in the output is random.
    // Written in the clear, the user key depends on the authority's key and the identity alone, so
    // the result must equal the stored one.
    Ran ran = ibs({"extract", "--authority", "authority.key", "--id", id, "--out", "mine.key",
                   "--no-passphrase"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(read("mine.key"), read("user.key"));

    // One of the two signed files is empty, so the check also covers a message of no bytes. Both
    // signatures come from the folder and not from this program, which shows that verification
    // agrees with the stored vectors and not just with its own signing.
    ran = ibs({"verify", "--authority", "authority.pub", "--id", id, "fox.txt", "empty"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out,
              "fox.txt: Good signature from " + id + "\nempty: Good signature from " + id + "\n");
}

// The program under test (a Windows build, say) and this build make the same files: for an
// identity and a file name that are not ASCII, each verifies what the other signed, and
// both extract the same user key, byte for byte.
TEST_F(ProgramSession, MakesTheSameFilesAsThisBuild)
{
    // A single word equal to IBS_PATH is what program() holds when the command line named nothing
    // else. The comparison would then be of a build with itself and prove nothing.
    if (program() == std::vector<std::string>{IBS_PATH})
        GTEST_SKIP() << "the program under test is this build's";
    // The bytes are written out as UTF-8, so the text does not depend on the compiler's character
    // set. A hexadecimal escape swallows every hexadecimal digit after it: the space after \xab is
    // what ends that escape here, and a letter from a to f in its place would become part of it.
    const std::string name = "\xe5\xbc\xa0\xe4\xbc\x9f Zo\xc3\xab 2027";        // 张伟 Zoë 2027
    const std::string file = "\xe6\x95\xb0\xe6\x8d\xae \xc3\xbcn\xc3\xaf.bin";  // 数据 ünï.bin
    // Bytes that a text mode would change.
    write(file, std::string("line\r\nend\n\x1a\0tail", 16));
    // Always runs this build's program, whatever program() holds, and in the same folder, so that
    // each of the two programs finds the files that the other one wrote.
    const auto ours = [&](std::vector<std::string> args) {
        args.insert(args.begin(), IBS_PATH);
        return run_program(args, dir.string());
    };
    // One line serves both directions, because the identity and the file are the same whichever
    // program signed.
    const std::string good = file + ": Good signature from " + name + "\n";

    Ran ran = ibs({"extract", "--authority", "authority.key", "--id", name, "--out", "theirs.key",
                   "--no-passphrase"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran = ours({"extract", "--authority", "authority.key", "--id", name, "--out", "ours.key",
                "--no-passphrase"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(read("theirs.key"), read("ours.key"));

    // The first round signs with the key that the program under test extracted and verifies with
    // this build. The second swaps the roles and takes the other key, so each program has both
    // signed and verified once.
    ran = ibs({"sign", "--key", "theirs.key", file});
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran = ours({"verify", "--authority", "authority.pub", "--id", name, file});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, good);

    // The first round left a signature under the same name, so this one needs --force. Without the
    // replacement the last verification would look at the program's own signature again and not at
    // this build's.
    ran = ours({"sign", "--key", "ours.key", "--force", file});
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran = ibs({"verify", "--authority", "authority.pub", "--id", name, file});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, good);
    // The identity must come out as the same UTF-8 bytes that went in. The line feeds on both
    // sides make it a whole line, so that a longer or cut name does not pass.
    ran = ibs({"show", file + ".sig"});
    EXPECT_NE(ran.out.find("\nidentity: " + name + "\n"), std::string::npos) << ran.out;
}

// Several inputs: each is done or refused on its own, and the highest status wins.
TEST_F(ProgramSession, SeveralInputsTheHighestStatusWins)
{
    // Its signature is well formed but belongs to fox.txt, so verifying other.txt is a bad
    // signature, status 1, and not an unreadable one, status 2.
    write("other.txt", "not what was signed\n");
    fs::copy_file(dir / "fox.txt.sig", dir / "other.txt.sig");
    // The good input gives 0 and the bad one 1, so the whole command exits 1. The good line still
    // goes to standard output while the bad verdict and the summary go to standard error.
    Ran ran = ibs({"verify", "--authority", "authority.pub", "--id", id, "fox.txt", "other.txt"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "fox.txt: Good signature from " + id + "\n");
    EXPECT_EQ(ran.err, "ibs: other.txt.sig: bad signature: the signature does not match the file\n"
                       "ibs: 1 good, 1 bad, 0 missing, 0 unreadable\n");

    // The three inputs give 1, 2 and 0 in that order, and the highest, 2, is the exit status. The
    // last input is good and comes after both failures, so its line shows that neither of them
    // stopped the command.
    ran = ibs(
        {"verify", "--authority", "authority.pub", "--id", id, "other.txt", "missing", "empty"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "empty: Good signature from " + id + "\n");
    EXPECT_NE(ran.err.find("ibs: other.txt.sig: bad signature: "), std::string::npos) << ran.err;
    // The search text begins with a line feed, so the message has to open a line of its own after
    // an earlier one, and cannot be merely the tail of another message.
    EXPECT_NE(ran.err.find("\nibs: missing: cannot open"), std::string::npos) << ran.err;

    // Both existing inputs have signatures already, which is why --force is there; it is also
    // given after the inputs, so options are accepted in that place.
    ran = ibs({"sign", "--key", "user.key", "fox.txt", "missing", "empty", "--force"});
    EXPECT_EQ(ran.status, 2);
    // A search backwards from index 0 can match only at index 0, so a result of 0U says that the
    // text starts with these words. The other tests check the start of an output in the same way.
    EXPECT_EQ(ran.err.rfind("ibs: missing: cannot open", 0), 0U) << ran.err;
    EXPECT_FALSE(exists("missing.sig"));
    // The input after the missing one was signed too: both signatures were replaced, and both
    // verify.
    EXPECT_EQ(
        ibs({"verify", "--authority", "authority.pub", "--id", id, "fox.txt", "empty"}).status, 0);
}

// show of several files shows each as show of it alone would, in order; an unreadable one
// between them is reported in its turn, and the highest status wins.
TEST_F(ProgramSession, ShowOfSeveralFiles)
{
    // The unreadable name stands second, with readable files on both sides, so the test would
    // notice if show stopped at it or held its message back to the end.
    const std::vector<std::string> files = {"authority.pub", "missing", "fox.txt.sig", "user.key"};
    std::string out;
    std::string err;
    // What is expected is collected from the program itself, one run for each file, and joined in
    // order. The wording of each kind of file is thus left to other tests, and here only the
    // joining is checked.
    for (const std::string &file : files) {
        const Ran alone = ibs({"show", file});
        EXPECT_EQ(alone.status, file == "missing" ? 2 : 0) << alone.err;
        out += alone.out;
        err += alone.err;
    }
    std::vector<std::string> args{"show"};
    args.insert(args.end(), files.begin(), files.end());
    const Ran ran = ibs(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, out);
    EXPECT_EQ(ran.err, err);
}

// The short forms, joined or not, and the authority's fingerprint pinned in either case.
TEST_F(ProgramSession, ShortFormsAndAPinnedFingerprint)
{
    // The value A is the known authority's fingerprint in lower-case digits. Raised to upper case
    // it must still match, since the digits stand for the same bytes.
    std::string upper = known::values("fox.values.txt")["A"];
    // Subtracting 32 takes an ASCII letter to its capital: a is 97 and becomes 65, which is A.
    // Only a to f are touched, and the decimal digits pass unchanged.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    // Four options carry their value in the same word: -aauthority.pub is -a with the value
    // authority.pub. The value after -i holds spaces, and it stays one word because no shell
    // splits the arguments.
    const Ran ran = ibs({"verify", "-aauthority.pub", "--fingerprint", upper, "-i" + id, "-nfile",
                         "-sfox.txt.sig", "fox.txt"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "fox.txt: Good signature from " + id + "\n");
}

// --key - reads the user key from standard input, encrypted or not.
TEST_F(ProgramSession, KeyFromStandardInput)
{
    Ran ran = ibs({"sign", "-k", "-", "-o", "plain.sig", "fox.txt"}, read("user.key"));
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The same user key as before, now encrypted, so that the next signing has to read the key
    // from standard input and its passphrase from a file.
    ASSERT_EQ(ibs({"extract", "-a", "authority.key", "-i", id, "-o", "secret.key",
                   "--new-passphrase-file", "pass"})
                  .status,
              0);
    ran = ibs({"sign", "--key", "-", "--passphrase-file", "pass", "--out", "secret.sig", "fox.txt"},
              read("secret.key"));
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Both signatures have to verify under the same identity: encrypting the key changes how it is
    // stored and not what it signs.
    for (const char *sig : {"plain.sig", "secret.sig"}) {
        ran = ibs({"verify", "-a", "authority.pub", "-i", id, "-s", sig, "fox.txt"});
        EXPECT_EQ(ran.status, 0) << sig << ": " << ran.err;
    }
    // The bytes given as the key are an ordinary text. The message names its source as "-", the
    // word that was given on the command line, and nothing is written under the output's name.
    ran = ibs({"sign", "-k", "-", "-o", "nothing.sig", "fox.txt"}, read("fox.txt"));
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err.rfind("ibs: -: ", 0), 0U) << ran.err;
    EXPECT_FALSE(exists("nothing.sig"));
}

// More inputs than one batch of verifications: every verdict comes in its input's order, and
// a bad signature in each batch and a missing one between them are each flagged alone.
TEST_F(ProgramSession, ManyInputsInBatches)
{
    // Ten more than one batch, so a second, short batch is needed: if a batch holds B files,
    // indices 0 to B-1 fill the first one and B to B+9 the second.
    const std::size_t count = verify_batch_size + 10;
    // The changed files lie at index 5, well inside the first batch, and at B+7, inside the
    // second. The missing signature belongs to index B-1, the last of the first batch, so it comes
    // between the two in the order of the inputs.
    const std::size_t changed[] = {5, verify_batch_size + 7};
    const std::size_t missing = verify_batch_size - 1;
    std::vector<std::string> names;
    // Each file has its own text, so a signature that was checked against a neighbour's file would
    // not match and the mistake would show.
    for (std::size_t k = 0; k < count; ++k) {
        names.push_back("f" + std::to_string(k));
        write(names.back(), "file " + std::to_string(k) + "\n");
    }
    std::vector<std::string> args{"sign", "--key", "user.key"};
    args.insert(args.end(), names.begin(), names.end());
    Ran ran = ibs(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The files change only after all were signed: their signatures stay well formed but no longer
    // match. The missing one is the other case, where the file stays and its signature goes.
    for (const std::size_t k : changed)
        write(names[k], "changed\n");
    fs::remove(dir / (names[missing] + ".sig"));

    args = {"verify", "--authority", "authority.pub", "--id", id};
    args.insert(args.end(), names.begin(), names.end());
    ran = ibs(args);
    // Standard output names the good files alone, in the order of the command line. The three
    // spoiled indices are left out here and turn up on standard error instead.
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        if (k != changed[0] && k != changed[1] && k != missing)
            out += names[k] + ": Good signature from " + id + "\n";
    // The bad signatures alone would give 1; the signature that cannot be opened raises the status
    // to 2.
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, out);
    // The errors follow the inputs' order too: index 5, then B-1, then B+7. The literal f5 is
    // names[changed[0]], so the two must be changed together. Of B+10 files 3 are spoiled, which
    // leaves count - 3 good ones.
    EXPECT_EQ(ran.err, "ibs: f5.sig: bad signature: the signature does not match the file\nibs: "
                           + names[missing] + ".sig: cannot open: No such file or directory\nibs: "
                           + names[changed[1]]
                           + ".sig: bad signature: the signature does not match the file\nibs: "
                           + std::to_string(count - 3) + " good, 2 bad, 1 missing, 0 unreadable\n");
}

// "-" for standard input and output: the bytes pass unchanged.
TEST_F(ProgramSession, StandardInputAndOutput)
{
    const std::string content = known::read("fox.txt");
    // The first "-" is the value of --out and the second is the input, so the content arrives on
    // one stream and the signature leaves on the other. The signature must be the first thing on
    // standard output, since the text is saved and used as a signature file.
    Ran ran = ibs({"sign", "--key", "user.key", "--out", "-", "-"}, content);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.rfind("-----BEGIN IBS SIGNATURE-----\n", 0), 0U);
    write("piped.sig", ran.out);

    // An input that comes from standard input has no name to add .sig to, so its signature has to
    // be named with --signature.
    ran =
        ibs({"verify", "--authority", "authority.pub", "--id", id, "--signature", "piped.sig", "-"},
            content);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "-: Good signature from " + id + "\n");
    // Now the other way round: the signature is on standard input and the signed file is opened by
    // name. Only one of the two can come that way in one command.
    ran = ibs({"verify", "--authority", "authority.pub", "--id", id, "--signature", "-", "fox.txt"},
              read("piped.sig"));
    EXPECT_EQ(ran.status, 0) << ran.err;
    // One byte added to the signed content turns the same command's verdict into a bad signature,
    // so the earlier success did depend on what was piped in.
    ran =
        ibs({"verify", "--authority", "authority.pub", "--id", id, "--signature", "piped.sig", "-"},
            content + "x");
    EXPECT_EQ(ran.status, 1);
}

// A file's name, printed, cannot pass for the rest of a line: its colons are written as
// \x3a (and its backslashes doubled, as any text's), on standard output and on standard error
// alike, so that "NAME: Good signature from ID" has one colon-space, the one ibs put there.
struct PrintedName {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in its
// messages, where it would otherwise print the object's raw bytes. The rows of the other tables
// have the same.
void PrintTo(const PrintedName &row, std::ostream *os)
{
    *os << row.name;
}

// A file name that reads like a line of ibs's own output. It is defined before the table because
// objects in one source file are initialised in their order, and the rows below copy these
// strings.
const std::string false_line = "report.pdf: Good signature from Alice";
// The same name as ibs has to print it: the colon has become the four characters \x3a and all the
// rest is unchanged. The raw literal keeps the backslash from being read as an escape by the
// compiler.
const std::string false_line_shown = R"(report.pdf\x3a Good signature from Alice)";

// The rows take the name through each kind of line: a good verdict, a bad one, an error and the
// output of show. In error_line the file named a\b: c does not exist, and its name is printed as
// a\\b\x3a c, with the backslash doubled and the colon escaped. In bad_line the false name is the
// signature's, which is checked against another input.
const PrintedName printed_names[] = {
    {"good_line",
     {"verify", "--authority", "authority.pub", "--id", id, false_line},
     false_line_shown + ": Good signature from " + id + "\n",
     ""},
    {"bad_line",
     {"verify", "--authority", "authority.pub", "--id", id, "--signature", false_line + ".sig",
      "empty"},
     "",
     "ibs: " + false_line_shown + ".sig: bad signature: the signature does not match the file\n"},
    {"error_line",
     {"verify", "--authority", "authority.pub", "--id", id, R"(a\b: c)"},
     "",
     R"(ibs: a\\b\x3a c: cannot open: No such file or directory)"
     "\n"},
    {"show",
     {"show", false_line + ".sig"},
     false_line_shown + ".sig: signature\nauthority: " + known::values("fox.values.txt").at("A")
         + "\nidentity: " + id + "\nnamespace: file\n",
     ""},
};

// Folder is itself a GoogleTest fixture, as its use with TEST_F shows, so the row comes in through
// WithParamInterface. Deriving from TestWithParam as well would bring in a second Test base.
class PrintedNameTest : public Folder, public testing::WithParamInterface<PrintedName> {};

TEST_P(PrintedNameTest, CannotStartAFalseLine)
{
    if (windows_program())
        GTEST_SKIP() << "a Windows file's name holds no colon";
    const PrintedName &row = GetParam();
    // The misleading name is given to a copy of fox.txt and its valid signature, so the good line
    // is earned and only its wording is in question.
    write(false_line, read("fox.txt"));
    write(false_line + ".sig", read("fox.txt.sig"));
    const Ran ran = ibs(row.args);
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, row.err);
}

INSTANTIATE_TEST_SUITE_P(Names, PrintedNameTest, testing::ValuesIn(printed_names), RowName());

// Standard input that is a regular file is an input like a named one: no output replaces it,
// whether it is the signed file or (--key -) the key. A pipe is no file an output could be.
TEST_F(ProgramSession, StandardInputFromAFileIsAnInput)
{
    // The shell opens the file as standard input, as a user's "< FILE" does. For a Windows
    // build that is cmd, so that the handle is one that Windows opened (Wine tells a Unix
    // shell's descriptor by no volume); the program's last word is then its .exe, by an
    // absolute name, which Wine's drive Z: reaches.
    const auto from_file = [&](const std::string &file, const std::vector<std::string> &args) {
        // The words in front of the program's own, such as an emulator, are kept; cmd then takes
        // the program's place as the thing that the emulator starts.
        if (windows_program()) {
            std::vector<std::string> words(program().begin(), program().end() - 1);
            // A Unix path turns into a Windows one: /opt/ibs.exe becomes Z:\opt\ibs.exe. The
            // slashes are replaced before the arguments are added, so none in an argument is
            // changed.
            std::string line = "Z:" + program().back();
            std::replace(line.begin(), line.end(), '/', '\\');
            for (const std::string &arg : args)
                line += " " + arg;
            // The whole line reaches cmd as one word and cmd splits it again by its own rules.
            // Nothing is quoted, so neither the arguments nor the file's name may hold a space.
            words.insert(words.end(), {"cmd", "/c", line + " < " + file});
            return run_program(words, dir.string());
        }
        // After -c and the script, the next word becomes $0 and the rest become "$@". The file to
        // open is therefore $0 and the program with its arguments is "$@", each kept whole by the
        // quotes, so no name has to be written into the script. With exec the program takes the
        // shell's place and inherits the opened file.
        std::vector<std::string> words{"/bin/sh", "-c", R"(exec "$@" < "$0")", file};
        const std::vector<std::string> program_words = command(args);
        words.insert(words.end(), program_words.begin(), program_words.end());
        return run_program(words, dir.string());
    };
    const auto before = snapshot();
    // The input has no name on the command line but is the same file as the output. Opening that
    // output would destroy what is being signed, so it is refused even with --force, and the
    // snapshots before and after must be equal.
    Ran ran = from_file("fox.txt.sig",
                        {"sign", "--key", "user.key", "--force", "--out", "fox.txt.sig", "-"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, "ibs: fox.txt.sig: is also an input of this command: not written\n");
    EXPECT_TRUE(snapshot() == before) << "the folder changed";

    // The same command with a different file behind standard input succeeds: it is the identity of
    // the file that counts, and not merely that the input is a regular file.
    ran =
        from_file("fox.txt", {"sign", "--key", "user.key", "--force", "--out", "fox.txt.sig", "-"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The content is the same as in the refused call, but it now comes through a pipe. The output
    // is not an input any more, so --force replaces it.
    ran = ibs({"sign", "--key", "user.key", "--force", "--out", "fox.txt.sig", "-"},
              read("fox.txt.sig"));
    EXPECT_EQ(ran.status, 0) << ran.err;
}

// The demonstration's forgeries, written as signature files, are refused by ibs verify.
TEST_F(ProgramSession, RefusesTheDemonstrationsForgeries)
{
    // Only the public half is handed to the forging function below, together with the identity and
    // the digest of the file.
    const AuthorityKey authority = known::authority();
    FileDigest m{};
    unsigned int length = 0;
    const std::string content = read("fox.txt");
    // The forgery is made for the SHA-512 digest of the very file that is verified afterwards. A
    // digest of other bytes would make the signature fail for that reason, and the test would say
    // nothing about the forgery.
    ASSERT_EQ(EVP_Digest(content.data(), content.size(), m.data(), &length, EVP_sha512(), nullptr),
              1);
    Signature forged;
    forge_small_exponent(authority.pub, id, m, forged);
    // Copied from the forgery so that the names it carries stay the same and only the two numbers
    // differ. Both are set to zero over the full modulus length, which keeps the file well formed.
    Signature zero = forged;
    zero.t.assign(modulus_bytes, 0);
    zero.s.assign(modulus_bytes, 0);

    for (const auto &[name, signature] : {std::pair{"forged.sig", &forged}, {"zero.sig", &zero}}) {
        Bytes text;
        // The encoding has to succeed: the status 1 that is expected below means a signature that
        // was read and refused, while a file that could not be read would give 2.
        ASSERT_TRUE(done(encode_signature_file(*signature, text)));
        write(name, std::string(text.begin(), text.end()));
        const Ran ran = ibs(
            {"verify", "--authority", "authority.pub", "--id", id, "--signature", name, "fox.txt"});
        EXPECT_EQ(ran.status, 1) << name;
        EXPECT_EQ(ran.out, "");
        // Only the start of the message is fixed, up to the words "bad signature", because the two
        // files may be refused for different reasons.
        EXPECT_EQ(ran.err.rfind(std::string("ibs: ") + name + ": bad signature: ", 0), 0U)
            << ran.err;
    }
}

// Verifying fox.txt after one thing was changed: good (exit 0), a bad signature (exit 1,
// nothing on standard output, one line with the verifier's reason), or a malformed signature
// file (exit 2, one line with the reader's).
std::string encoded(const Signature &signature)
{
    // An EXPECT and not an ASSERT, because ASSERT returns from a function without a value and so
    // cannot be used in one that returns a string.
    Bytes text;
    EXPECT_TRUE(done(encode_signature_file(signature, text)));
    return {text.begin(), text.end()};
}

using SignatureFile = std::string (*)(const Signature &good, const BIGNUM *n);

// The function in each row is a plain pointer, so its lambda can capture nothing: whatever it
// needs comes in as the decoded good signature or the authority's modulus. It returns the text of
// the file, which lets a row spoil the signature's fields, its DER or its armour.
struct Verification {
    const char *name;
    SignatureFile signature_file;    // the text of INPUT.sig, from fox.txt's good signature
    std::vector<std::string> extra;  // options besides --authority (and --id, unless given)
    const char *input;               // fox.txt, or altered.txt with fox.txt's signature
    int status;
    const char *says;  // the start of standard error
};

void PrintTo(const Verification &row, std::ostream *os)
{
    *os << row.name;
}

// Shared by the rows whose fields are all well formed, in range and as expected, so that only the
// final comparison with the file can refuse them.
const char *const mismatch =
    "ibs: fox.txt.sig: bad signature: the signature does not match the file";

const Verification verifications[] = {
    {"good",
     [](const Signature &good, const BIGNUM *) { return encoded(good); },
     {},
     "fox.txt",
     0,
     ""},
    {"t_flipped",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // Byte 100 of 384 is far from the leading one, so the number changes and yet stays below
         // the modulus. The refusal then comes from the comparison and not from the range check.
         Signature sig = good;
         sig.t[100] ^= 0x01U;
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     mismatch},
    {"s_flipped",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // The last byte is the least significant, as the numbers are stored with the highest byte
         // first. Flipping its top bit moves s by only 128, and that must be enough to spoil the
         // signature.
         Signature sig = good;
         sig.s[383] ^= 0x80U;
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     mismatch},
    {"t_and_s_swapped",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // Both numbers are valid in their own places and stay in range in the other's, so nothing
         // but the comparison can notice the exchange.
         Signature sig = good;
         sig.t.swap(sig.s);
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     mismatch},
    {"zero_zero",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // Both numbers are out of range, but the message speaks of t: it is the first one to be
         // reported.
         Signature sig = good;
         sig.t.assign(modulus_bytes, 0);
         sig.s.assign(modulus_bytes, 0);
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: t is out of range"},
    {"t_is_n",
     [](const Signature &good, const BIGNUM *n) {
         // The modulus itself is the smallest number above the range, so the row tests the exact
         // edge: the largest t allowed is n - 1.
         Signature sig = good;
         put_number(sig.t, n);
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: t is out of range"},
    {"s_plus_n",
     [](const Signature &good, const BIGNUM *n) {
         // Adding n leaves the value the same modulo n, so arithmetic modulo n cannot tell this
         // number from the good s. Only the range check stops a second form of the same signature.
         Signature sig = good;
         const BignumPtr s(BN_bin2bn(sig.s.data(), static_cast<int>(sig.s.size()), nullptr));
         EXPECT_EQ(BN_add(s.get(), s.get(), n), 1);
         // The sum must still fit in the 384 bytes of the field, since otherwise the row could not
         // be written as a signature file at all. It depends on the stored signature's s being
         // small enough.
         EXPECT_LE(BN_num_bytes(s.get()), static_cast<int>(modulus_bytes));
         put_number(sig.s, s.get());
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: s is out of range"},
    {"made_by_another_identity",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // The name inside the file is changed while the command still expects the known identity.
         // The row after it does the opposite: a good file and another --id. Both must end in the
         // same message.
         Signature sig = good;
         sig.identity = "Zoe 2027";
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: made by another identity"},
    {"expected_another_identity",
     [](const Signature &good, const BIGNUM *) { return encoded(good); },
     {"--id", "Zoe 2027"},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: made by another identity"},
    {"made_for_another_namespace",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // Only the namespace in the file changes, and the command expects its default, file. The
         // next row leaves the file alone and changes what is expected.
         Signature sig = good;
         sig.ns = "email";
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: made for another namespace"},
    {"expected_another_namespace",
     [](const Signature &good, const BIGNUM *) { return encoded(good); },
     {"--namespace", "email"},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: made for another namespace"},
    {"made_under_another_authority",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // One bit of the authority's fingerprint in the signature is flipped, so it no longer
         // names the key given with --authority, though t and s are untouched.
         Signature sig = good;
         sig.authority[0] ^= 0x01U;
         return encoded(sig);
     },
     {},
     "fox.txt",
     1,
     "ibs: fox.txt.sig: bad signature: made under another authority"},
    {"another_file",
     [](const Signature &good, const BIGNUM *) { return encoded(good); },
     {},
     "altered.txt",
     1,
     "ibs: altered.txt.sig: bad signature: the signature does not match the file"},
    // One malformed signature file of each kind; the readers' own table has them all.
    {"armour",
     [](const Signature &good, const BIGNUM *) { return encoded(good) + "x\n"; },
     {},
     "fox.txt",
     2,
     "ibs: fox.txt.sig: PEM: text after the END line"},
    {"der",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // The armour is taken off, one byte is added to the DER inside and the armour is made
         // again. The PEM layer is therefore correct, and the refusal has to come from the DER
         // reader, which allows nothing after the end of the structure.
         const std::string text = encoded(good);
         std::string label;
         Bytes der;
         EXPECT_TRUE(done(pem_decode(Bytes(text.begin(), text.end()), label, der)));
         der.push_back(0);
         const Bytes again = pem_encode(label, der);
         return std::string(again.begin(), again.end());
     },
     {},
     "fox.txt",
     2,
     "ibs: fox.txt.sig: DER: bytes left after"},
    {"field",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // One byte short, 383 and not 384. The encoder writes it all the same, so the length is
         // seen to be checked when the file is read.
         Signature sig = good;
         sig.t.pop_back();
         return encoded(sig);
     },
     {},
     "fox.txt",
     2,
     "ibs: fox.txt.sig: signature: its t is not 384 bytes"},
    {"identity_field",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // The identity tries to end the error line and start a false good one. It has to be
         // refused before it is printed raw, and the test's count of one line feed on standard
         // error would catch a second line.
         Signature sig = good;
         sig.identity = "Zo\xc3\xab\nibs: fox.txt: Good signature from Zo\xc3\xab";
         return encoded(sig);
     },
     {},
     "fox.txt",
     2,
     "ibs: fox.txt.sig: identity: holds a control"},
    // Refused as it is read, not compared: it would otherwise be made by another identity.
    {"identity_with_trailing_space",
     [](const Signature &good, const BIGNUM * /*n*/) {
         Signature sig = good;
         sig.identity += ' ';
         return encoded(sig);
     },
     {},
     "fox.txt",
     2,
     "ibs: fox.txt.sig: identity: begins or ends with white space"},
    {"cap",
     [](const Signature &good, const BIGNUM * /*n*/) {
         // Line feeds fill the text up to 65537 bytes, one more than 64 KiB. They follow a
         // complete signature, yet the message is about the size, so the size is checked before
         // the armour is.
         const std::string text = encoded(good);
         return text + std::string(std::size_t{64} * 1024 + 1 - text.size(), '\n');
     },
     {},
     "fox.txt",
     2,
     "ibs: fox.txt.sig: larger than 64 KiB"},
};

class VerificationTest : public Folder, public testing::WithParamInterface<Verification> {};

TEST_P(VerificationTest, ExitsWithItsVerdict)
{
    const Verification &row = GetParam();
    const AuthorityKey authority = known::authority();
    Signature good;
    // Read and decoded before the row's own signature file is written, because for an input of
    // fox.txt that file has the same name and replaces this one.
    const std::string good_text = read("fox.txt.sig");
    ASSERT_TRUE(done(decode_signature_file(Bytes(good_text.begin(), good_text.end()), good)));
    // One full stop more than the signed text, so a signature made for fox.txt is well formed but
    // does not match.
    write("altered.txt", read("fox.txt") + ".");
    write(std::string(row.input) + ".sig", row.signature_file(good, authority.pub.n.get()));

    std::vector<std::string> args{"verify", "--authority", "authority.pub"};
    // The known identity is added only when the row brings none. An option given twice is wrong
    // usage with status 2, which would hide the verdict that the row is about.
    if (std::find(row.extra.begin(), row.extra.end(), "--id") == row.extra.end())
        args.insert(args.end(), {"--id", id});
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    args.emplace_back(row.input);
    const Ran ran = ibs(args);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out,
              row.status == 0 ? std::string(row.input) + ": Good signature from " + id + "\n" : "");
    // For a good signature the expected start is empty and matches any text, so the count on the
    // next line does the work there: no line at all. The other rows must have exactly one, which
    // also shows that a single input gets no summary.
    EXPECT_EQ(ran.err.rfind(row.says, 0), 0U) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), row.status == 0 ? 0 : 1) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(Signatures, VerificationTest, testing::ValuesIn(verifications), RowName());

// Wrong usage and bad input of every kind: exit 2, one "ibs: " line saying what is wrong
// (names escaped), nothing on standard output, and no file written or changed.
struct Refusal {
    const char *name;
    std::vector<std::string> args;
    const char *says;             // the start of the one line on standard error
    bool bytes_not_utf8 = false;  // a word that no UTF-16 command line can carry
};

void PrintTo(const Refusal &row, std::ostream *os)
{
    *os << row.name;
}

const Refusal refusals[] = {
    {"no_command", {}, "ibs: no command given"},
    {"unknown_command", {"frobnicate"}, "ibs: unknown command frobnicate"},
    {"unknown_option",
     {"sign", "--key", "user.key", "--silent", "fox.txt"},
     "ibs: sign: unknown option --silent"},
    {"option_twice",
     {"sign", "--key", "user.key", "--key", "user.key", "fox.txt"},
     "ibs: sign: --key is given twice"},
    {"flag_twice",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "bob.key",
      "--no-passphrase", "--no-passphrase"},
     "ibs: extract: --no-passphrase is given twice"},
    {"value_missing", {"sign", "fox.txt", "--key"}, "ibs: sign: --key needs a value"},
    {"flag_with_value",
     {"sign", "--key", "user.key", "--force=yes", "fox.txt"},
     "ibs: sign: --force takes no value"},
    {"sign_without_input", {"sign", "--key", "user.key"}, "ibs: sign: needs an INPUT"},
    {"sign_without_key", {"sign", "fox.txt"}, "ibs: sign: needs --key FILE"},
    {"extract_without_out",
     {"extract", "--authority", "authority.key", "--id", "bob", "--no-passphrase"},
     "ibs: extract: needs --out FILE"},
    {"identity_missing",
     {"verify", "--authority", "authority.pub", "fox.txt"},
     "ibs: verify: needs one of --id ID and --id-file FILE"},
    {"identity_twice",
     {"extract", "--authority", "authority.key", "--id", "bob", "--id-file", "fox.txt", "--out",
      "bob.key", "--no-passphrase"},
     "ibs: extract: --id and --id-file exclude each other"},
    {"passphrase_and_none",
     {"setup", "--out", "new", "--no-passphrase", "--new-passphrase-file", "pass"},
     "ibs: setup: --no-passphrase and --new-passphrase-file exclude each other"},
    {"seed_for_another_command",
     {"sign", "--key", "user.key", "--seed", "1", "fox.txt"},
     "ibs: sign: unknown option --seed"},
    {"seed_not_a_number",
     {"explain", "--seed", "12x"},
     "ibs: explain: --seed takes a whole number"},
    {"seed_above_two_to_the_64",
     {"explain", "--seed", "18446744073709551616"},
     "ibs: explain: --seed takes a whole number"},
    {"seed_empty", {"explain", "--seed="}, "ibs: explain: --seed takes a whole number"},
    {"explain_with_a_file", {"explain", "fox.txt"}, "ibs: explain: takes no FILE"},
    {"sign_stdin_without_out",
     {"sign", "--key", "user.key", "-"},
     "ibs: sign: signing standard input needs --out"},
    {"out_for_two_inputs",
     {"sign", "--key", "user.key", "--out", "x.sig", "fox.txt", "empty"},
     "ibs: sign: --out is for a single INPUT"},
    {"setup_existing",
     {"setup", "--out", "authority", "--no-passphrase"},
     "ibs: authority.key: already exists"},
    {"setup_without_terminal",
     {"setup", "--out", "new"},
     "ibs: new.key: no terminal to ask for its new passphrase"},
    {"extract_without_terminal",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "bob.key"},
     "ibs: bob.key: no terminal to ask for its new passphrase"},
    {"extract_from_public_key",
     {"extract", "--authority", "authority.pub", "--id", "bob", "--out", "bob.key",
      "--no-passphrase"},
     "ibs: authority.pub: "},
    {"extract_from_user_key",
     {"extract", "--authority", "user.key", "--id", "bob", "--out", "bob.key", "--no-passphrase"},
     "ibs: user.key: "},
    {"identity_with_line_feed",
     {"extract", "--authority", "authority.key", "--id", "bob\nalice", "--out", "bob.key",
      "--no-passphrase"},
     R"(ibs: --id bob\x0aalice: identity: holds a control)"},
    {"identity_not_utf8",
     {"extract", "--authority", "authority.key", "--id", "bob\xff", "--out", "bob.key",
      "--no-passphrase"},
     R"(ibs: --id bob\xff: identity: not valid UTF-8)",
     true},
    {"identity_empty",
     {"extract", "--authority", "authority.key", "--id", "", "--out", "bob.key", "--no-passphrase"},
     "ibs: --id : identity: not 1 to 1024 bytes long"},
    {"identity_with_spaces_around",
     {"extract", "--authority", "authority.key", "--id", " dave ", "--out", "dave.key",
      "--no-passphrase"},
     "ibs: --id  dave : identity: begins or ends with white space"},
    {"identity_file_with_trailing_space",
     {"extract", "--authority", "authority.key", "--id-file", "spaced.id", "--out", "dave.key",
      "--no-passphrase"},
     "ibs: spaced.id: identity: begins or ends with white space"},
    {"user_key_identity_with_trailing_space",
     {"sign", "--key", "spaced.key", "--out", "fox2.sig", "fox.txt"},
     "ibs: spaced.key: identity: begins or ends with white space"},
    {"identity_bidirectional",
     {"verify", "--authority", "authority.pub", "--id", "bob\u202e2027", "fox.txt"},
     R"(ibs: --id bob\xe2\x80\xae2027: identity: holds)"},
    {"namespace_with_space",
     {"verify", "--authority", "authority.pub", "--id", "bob", "--namespace", "my files",
      "fox.txt"},
     "ibs: --namespace my files: namespace: holds"},
    {"existing_output",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "fox.txt",
      "--no-passphrase"},
     "ibs: fox.txt: already exists (--force replaces it)"},
    {"missing_folder",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "nowhere/bob.key",
      "--no-passphrase"},
     "ibs: nowhere/bob.key: "},
    {"output_is_an_input",
     {"extract", "--authority", "authority.key", "--id-file", "fox.txt", "--out", "fox.txt",
      "--no-passphrase", "--force"},
     "ibs: fox.txt: is also an input of this command"},
    {"force_over_authority_key",
     {"extract", "--authority", "user.key", "--id", "bob", "--out", "authority.key",
      "--no-passphrase", "--force"},
     "ibs: authority.key: is an authority key: --force does not replace it"},
    {"signature_over_its_input",
     {"sign", "--key", "user.key", "--out", "fox.txt", "fox.txt", "--force"},
     "ibs: fox.txt: is also an input of this command"},
    {"name_with_control_characters",
     {"sign", "--key", "user.key", "no\x1b[2Jsuch\n"},
     R"(ibs: no\x1b[2Jsuch\x0a: cannot open)"},
    {"name_not_utf8",
     {"verify", "--authority", "authority.pub", "--id", id, "fox\xc0.txt"},
     R"(ibs: fox\xc0.txt: the file's name is not valid UTF-8)",
     true},
    {"malformed_signature",
     {"verify", "--authority", "authority.pub", "--id", id, "--signature", "fox.txt", "empty"},
     "ibs: fox.txt: "},
    {"wrong_passphrase",
     {"sign", "--key", "secret.key", "--passphrase-file", "pass2", "--out", "fox2.sig", "fox.txt"},
     "ibs: secret.key: "},
    {"empty_passphrase",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "bob.key",
      "--new-passphrase-file", "empty"},
     "ibs: empty: the passphrase is empty: give one, or --no-passphrase"},
    {"encrypted_without_terminal",
     {"sign", "--key", "secret.key", "--out", "fox2.sig", "fox.txt"},
     "ibs: secret.key: it is encrypted, and there is no terminal"},
    // Every input but the signed one stops at 64 KiB before it is parsed: big is one byte
    // over, and /dev/zero has no end, so a reader that went on would never finish.
    {"identity_file_endless",
     {"extract", "--authority", "authority.key", "--id-file", "/dev/zero", "--out", "bob.key",
      "--no-passphrase"},
     "ibs: /dev/zero: larger than 64 KiB"},
    {"passphrase_file_endless",
     {"sign", "--key", "user.key", "--passphrase-file", "/dev/zero", "--out", "fox2.sig",
      "fox.txt"},
     "ibs: /dev/zero: larger than 64 KiB"},
    {"new_passphrase_file_over_cap",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "bob.key",
      "--new-passphrase-file", "big"},
     "ibs: big: larger than 64 KiB"},
    {"user_key_over_cap",
     {"sign", "--key", "big", "--out", "fox2.sig", "fox.txt"},
     "ibs: big: larger than 64 KiB"},
    {"authority_key_endless",
     {"extract", "--authority", "/dev/zero", "--id", "bob", "--out", "bob.key", "--no-passphrase"},
     "ibs: /dev/zero: larger than 64 KiB"},
    {"authority_public_over_cap",
     {"verify", "--authority", "big", "--id", id, "fox.txt"},
     "ibs: big: larger than 64 KiB"},
    // show's FILEs, like sign's and verify's INPUTs, are regular files: no device, and no
    // FIFO, which would wait for a writer.
    {"show_device", {"show", "/dev/zero"}, "ibs: /dev/zero: is not a regular file"},
    {"show_fifo", {"show", "pipe"}, "ibs: pipe: is not a regular file"},
};

class RefusalTest : public Folder, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, ExitsTwoWithOneLineAndWritesNothing)
{
    const Refusal &row = GetParam();
    if (row.bytes_not_utf8 && windows_program())
        GTEST_SKIP() << "a Windows command line is UTF-16: these bytes cannot reach the program";
    // An encrypted user key for the passphrase rows.
    if (row.args.size() > 2 && row.args[2] == "secret.key") {
        // Made by ibs itself under the passphrase in pass. One row then offers pass2, which is the
        // wrong one, and the other offers none. The condition looks at the third word, the value
        // of --key, and checks the length first because some rows have fewer words.
        ASSERT_EQ(ibs({"extract", "--authority", "authority.key", "--id", id, "--out", "secret.key",
                       "--new-passphrase-file", "pass"})
                      .status,
                  0);
    }
    if (std::find(row.args.begin(), row.args.end(), "pipe") != row.args.end()) {
        if (windows_program())
            GTEST_SKIP() << "a FIFO is a POSIX system's";
        // Nothing ever writes to this FIFO, so a program that opened it for reading in the
        // ordinary way would wait without end. The expected message requires that its type is
        // looked at first.
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    }
    // Exactly one byte above the limit. A row with /dev/zero tests that reading stops; this one
    // tests where it stops.
    if (std::find(row.args.begin(), row.args.end(), "big") != row.args.end())
        write("big", std::string(max_file_bytes + 1, 'a'));
    if (std::find(row.args.begin(), row.args.end(), "spaced.id") != row.args.end())
        write("spaced.id", "dave \n");
    // The known user key with a space after its identity, encoded again.
    if (std::find(row.args.begin(), row.args.end(), "spaced.key") != row.args.end()) {
        // No command is asked to make such a key: the stored one is decoded, its identity gets a
        // space, and it is encoded again. The encoder accepts the name, so the refusal that the
        // row expects comes from reading the key.
        const std::string text = read("user.key");
        UserKey user;
        ASSERT_TRUE(done(decode_user_key_file(Bytes(text.begin(), text.end()), nullptr, user)));
        user.identity += ' ';
        Bytes spaced;
        ASSERT_TRUE(done(encode_user_key_file(user, nullptr, spaced)));
        write("spaced.key", std::string(spaced.begin(), spaced.end()));
    }
    // Taken after the preparations, so the files made above belong to the state that the command
    // must leave as it is.
    const auto before = snapshot();
    const Ran ran = ibs(row.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind(row.says, 0), 0U) << ran.err;
    // Exactly one line, even when an argument holds a line feed or an escape character. A name
    // printed raw would raise the count.
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusalTest, testing::ValuesIn(refusals), RowName());

// What --force replaces: only a file that it reads as its command's own output (a signature
// for sign, a user key in the clear for extract). Every other file is left alone, above all
// an authority's key in a form that ibs cannot read, which is no less an authority's key.
std::string test_key(const std::string &name)
{
    std::ifstream in(std::string(IBS_TEST_KEYS) + "/" + name, std::ios::binary);
    // A file that could not be opened would read as an empty string, and an empty file gets the
    // same refusal as the keys that ibs cannot read. Those rows would then pass without testing
    // any key, so a missing file has to fail here.
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The content is a function and not a string, so that a file is read when its test runs and not
// while the table is being initialised.
struct Existing {
    const char *name;
    std::string (*content)();
    const char *sign_says;     // sign --force's one line, or nullptr when it replaces the file
    const char *extract_says;  // the same for extract --force
};

void PrintTo(const Existing &row, std::ostream *os)
{
    *os << row.name;
}

const char *const authority_kept = "ibs: old: is an authority key: --force does not replace it";
// Says nothing of what the file is, since ibs could not read it. It is the answer to several rows
// that differ in content: other encodings of an authority's key, a blank line too many, plain text
// and an empty file.
const char *const unknown_to_sign =
    "ibs: old: is not a signature that ibs can read: --force replaces only a signature; remove "
    "it yourself if it is not an authority's key";
const char *const unknown_to_extract =
    "ibs: old: is not a user key in the clear that ibs can read: --force replaces only a user "
    "key in the clear; remove it yourself if it is not an authority's key";

// Each row gives the two commands' answers side by side. A signature may be replaced by sign and
// not by extract, a user key the other way round, and an authority's key by neither. One blank
// line after a valid signature or user key is enough to make it unknown to both.
const Existing existing_files[] = {
    {"signature", [] { return known::read("fox.txt.sig"); }, nullptr,
     "ibs: old: is a signature: --force replaces only a user key in the clear; remove it "
     "yourself if it must go"},
    {"signature_in_crlf",
     [] {
         // Each line feed becomes a carriage return and a line feed. Both branches build a
         // std::string because the two arms of the conditional must have one type. Such a file
         // still reads as a signature, so sign may replace it.
         std::string text;
         for (const char c : known::read("fox.txt.sig"))
             text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return text;
     },
     nullptr,
     "ibs: old: is a signature: --force replaces only a user key in the clear; remove it "
     "yourself if it must go"},
    {"user_key", [] { return known::read("user.key"); },
     "ibs: old: is a user key: --force replaces only a signature; remove it yourself if it must "
     "go",
     nullptr},
    {"authority_key", [] { return known::read("authority.key"); }, authority_kept, authority_kept},
    {"authority_public_key", [] { return known::read("authority.pub"); }, authority_kept,
     authority_kept},
    {"encrypted_key", [] { return test_key("authority-openssl.key"); },
     "ibs: old: is an encrypted key, which may be an authority's: --force replaces only a "
     "signature; remove it yourself if it is not an authority's key",
     "ibs: old: is an encrypted key, which may be an authority's: --force replaces only a user "
     "key in the clear; remove it yourself if it is not an authority's key"},
    {"authority_key_under_scrypt", [] { return test_key("authority-scrypt.key"); }, unknown_to_sign,
     unknown_to_extract},
    {"authority_key_as_pkcs1", [] { return test_key("authority-pkcs1.key"); }, unknown_to_sign,
     unknown_to_extract},
    {"authority_key_and_a_blank_line", [] { return known::read("authority.key") + "\n"; },
     unknown_to_sign, unknown_to_extract},
    {"user_key_and_a_blank_line", [] { return known::read("user.key") + "\n"; }, unknown_to_sign,
     unknown_to_extract},
    {"signature_and_a_blank_line", [] { return known::read("fox.txt.sig") + "\n"; },
     unknown_to_sign, unknown_to_extract},
    {"text", [] { return known::read("fox.txt"); }, unknown_to_sign, unknown_to_extract},
    {"empty", [] { return std::string(); }, unknown_to_sign, unknown_to_extract},
};

class ForceTest : public Folder, public testing::WithParamInterface<Existing> {};

TEST_P(ForceTest, ReplacesOnlyItsOwnKindOfOutput)
{
    const Existing &row = GetParam();
    const std::string old = row.content();
    // The two commands write to the same name, old, and each is paired with the line it must
    // print. The signing key and the authority's key are the folder's own, so nothing but the file
    // at old can be the cause of a refusal.
    const std::vector<std::pair<std::vector<std::string>, const char *>> calls = {
        {{"sign", "--key", "user.key", "--out", "old", "--force", "fox.txt"}, row.sign_says},
        {{"extract", "--authority", "authority.key", "--id", "bob", "--out", "old",
          "--no-passphrase", "--force"},
         row.extract_says},
    };
    for (const auto &[args, says] : calls) {
        // Written anew for each command, because the first may have replaced it, and the second
        // has to meet the row's original content.
        write("old", old);
        const auto before = snapshot();
        const Ran ran = ibs(args);
        if (says == nullptr) {
            EXPECT_EQ(ran.status, 0) << args[0] << ": " << ran.err;
            // For the signature row this relies on signing giving different bytes when the same
            // key signs the same file again. For the user key the identities differ, since the new
            // key is made for bob.
            EXPECT_NE(read("old"), old) << args[0];
        } else {
            EXPECT_EQ(ran.status, 2) << args[0];
            // The whole of standard error is compared, so the refusal is one line and nothing
            // else, and the snapshot shows that the file at old kept its content.
            EXPECT_EQ(ran.err, std::string(says) + "\n") << args[0];
            EXPECT_TRUE(snapshot() == before) << args[0] << ": the folder changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ForceTest, testing::ValuesIn(existing_files), RowName());

// What ibs says when a call fails, in plain words: what is wrong and what to give instead.
// Besides the folder's files: noise.sig (bytes that are no text), enc.key (an encrypted
// authority key) and lonely (a file with no signature).
struct Said {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error
};

void PrintTo(const Said &row, std::ostream *os)
{
    *os << row.name;
}

// Carries the authority but no --id, which each row adds for itself, because some rows expect an
// identity that is not the signature's.
const std::vector<std::string> verify_as_zoe = {"verify", "--authority", "authority.pub"};

// The head is taken by value, so the rows extend a copy and the shared beginning stays as it is
// for the next one.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Differences between identities are counted in characters from 1, not in bytes. The composed
// letter is the third character, U+00EB, and stands against a plain e, U+0065. The known identity
// has 11 characters, so with " x" added the first surplus one is the space at 12. Against the
// three characters of the shortened name it is the signature's fourth, a space, that has no
// partner.
const Said said[] = {
    {"signature_for_another_file",
     with(verify_as_zoe, {"--id", id, "--signature", "fox.txt.sig", "empty"}), 1,
     "ibs: fox.txt.sig: bad signature: the signature does not match the file\n"},
    {"signature_of_random_bytes",
     with(verify_as_zoe, {"--id", id, "--signature", "noise.sig", "fox.txt"}), 2,
     "ibs: noise.sig: this is not a signature file\n"},
    {"signature_of_text", with(verify_as_zoe, {"--id", id, "--signature", "fox.txt", "empty"}), 2,
     "ibs: fox.txt: this is not a signature file\n"},
    {"signature_of_the_right_label_malformed",
     with(verify_as_zoe, {"--id", id, "--signature", "lonely", "fox.txt"}), 2,
     "ibs: lonely: PEM: no END line\n"},
    // A file of another kind: what it is, and what the command needs.
    {"authority_secret_key_to_verify",
     {"verify", "--authority", "authority.key", "--id", id, "fox.txt"},
     2,
     "ibs: authority.key: this is the authority's secret key; verify needs its public key "
     "(authority.pub)\n"},
    {"user_key_to_verify",
     {"verify", "--authority", "user.key", "--id", id, "fox.txt"},
     2,
     "ibs: user.key: this is a user key; verify needs the authority's public key\n"},
    {"signature_as_authority",
     {"verify", "--authority", "fox.txt.sig", "--id", id, "fox.txt"},
     2,
     "ibs: fox.txt.sig: this is a signature; verify needs the authority's public key\n"},
    {"encrypted_key_to_verify",
     {"verify", "--authority", "enc.key", "--id", id, "fox.txt"},
     2,
     "ibs: enc.key: this is an encrypted secret key; verify needs the authority's public key\n"},
    {"public_key_as_signature",
     with(verify_as_zoe, {"--id", id, "--signature", "authority.pub", "fox.txt"}), 2,
     "ibs: authority.pub: this is the authority's public key; verify needs a signature\n"},
    {"user_key_as_signature",
     with(verify_as_zoe, {"--id", id, "--signature", "user.key", "fox.txt"}), 2,
     "ibs: user.key: this is a user key; verify needs a signature\n"},
    {"public_key_to_extract",
     {"extract", "--authority", "authority.pub", "--id", "bob", "--out", "bob.key",
      "--no-passphrase"},
     2,
     "ibs: authority.pub: this is the authority's public key; extract needs its secret key "
     "(authority.key)\n"},
    {"user_key_to_extract",
     {"extract", "--authority", "user.key", "--id", "bob", "--out", "bob.key", "--no-passphrase"},
     2,
     "ibs: user.key: this is a user key; extract needs the authority's secret key\n"},
    {"authority_key_to_sign",
     {"sign", "--key", "authority.key", "fox.txt", "--force"},
     2,
     "ibs: authority.key: this is the authority's secret key; sign needs a user key, which "
     "extract makes with it\n"},
    {"public_key_to_sign",
     {"sign", "--key", "authority.pub", "fox.txt", "--force"},
     2,
     "ibs: authority.pub: this is the authority's public key; sign needs a user key\n"},
    {"signature_as_key",
     {"sign", "--key", "fox.txt.sig", "fox.txt", "--force"},
     2,
     "ibs: fox.txt.sig: this is a signature; sign needs a user key\n"},
    // A missing INPUT is named, not its signature.
    {"missing_input", with(verify_as_zoe, {"--id", id, "missing"}), 2,
     "ibs: missing: cannot open: No such file or directory\n"},
    {"missing_signature", with(verify_as_zoe, {"--id", id, "lonely"}), 2,
     "ibs: lonely.sig: cannot open: No such file or directory\n"},
    {"missing_input_with_its_signature",
     with(verify_as_zoe, {"--id", id, "--signature", "fox.txt.sig", "missing"}), 2,
     "ibs: missing: cannot open: No such file or directory\n"},
    // Empty passphrases.
    {"empty_new_passphrase",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "bob.key",
      "--new-passphrase-file", "empty"},
     2,
     "ibs: empty: the passphrase is empty: give one, or --no-passphrase to write the key in the "
     "clear\n"},
    {"empty_passphrase_of_a_key",
     {"extract", "--authority", "enc.key", "--passphrase-file", "empty", "--id", "bob", "--out",
      "bob.key", "--no-passphrase"},
     2,
     "ibs: empty: the passphrase is empty: give the one that the key is encrypted with\n"},
    // Another identity: where the two differ, as code points, since two that differ may look
    // the same (a decomposed ë and a composed one).
    {"identity_differs", with(verify_as_zoe, {"--id", "Zoe 2027", "fox.txt"}), 1,
     "ibs: fox.txt.sig: bad signature: made by another identity: character 3 is U+00EB in the "
     "signature, U+0065 expected (signed by \""
         + id + "\", not \"Zoe 2027\")\n"},
    {"identity_decomposed",
     with(verify_as_zoe, {"--id", "Zoe\xcc\x88 \xe5\xbc\xa0\xe4\xbc\x9f 2027", "fox.txt"}), 1,
     "ibs: fox.txt.sig: bad signature: made by another identity: character 3 is U+00EB in the "
     "signature, U+0065 expected (signed by \""
         + id + "\", not \"Zoe\xcc\x88 \xe5\xbc\xa0\xe4\xbc\x9f 2027\")\n"},
    {"identity_longer", with(verify_as_zoe, {"--id", "Zo\xc3\xab", "fox.txt"}), 1,
     "ibs: fox.txt.sig: bad signature: made by another identity: character 4 is U+0020 in the "
     "signature, past the end of the one expected (signed by \""
         + id + "\", not \"Zo\xc3\xab\")\n"},
    {"identity_shorter", with(verify_as_zoe, {"--id", id + " x", "fox.txt"}), 1,
     "ibs: fox.txt.sig: bad signature: made by another identity: character 12 is U+0020 "
     "expected, past the end of the signature's (signed by \""
         + id + "\", not \"" + id + " x\")\n"},
};

class SaidTest : public Folder, public testing::WithParamInterface<Said> {};

TEST_P(SaidTest, SaysWhatIsWrongInPlainWords)
{
    const Said &row = GetParam();
    write("noise.sig", std::string("\x8f\x01\r\x00\n\xff\xfe-----\r\n\x7f", 13));
    write("enc.key", test_key("authority-openssl.key"));
    // Only the opening line, so it serves twice: as a signature with the right label and no end,
    // and as an existing input that has no signature beside it.
    write("lonely", "-----BEGIN IBS SIGNATURE-----\n");
    const auto before = snapshot();
    const Ran ran = ibs(row.args);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out, "");
    // The whole text is compared and not just its start, so any change to a message in ibs, even
    // in its punctuation, has to be made in the table as well.
    EXPECT_EQ(ran.err, row.err);
    EXPECT_TRUE(snapshot() == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(Failures, SaidTest, testing::ValuesIn(said), RowName());

// Help and version go to standard output, and exit 0.
struct HelpRow {
    const char *name;
    std::vector<std::string> args;
    // Only the beginning is compared: enough to tell the general help from each command's own,
    // while the rest of the text can change freely.
    const char *starts;
};

void PrintTo(const HelpRow &row, std::ostream *os)
{
    *os << row.name;
}

class HelpTest : public Folder, public testing::WithParamInterface<HelpRow> {};

TEST_P(HelpTest, PrintsAndExitsZero)
{
    const HelpRow &row = GetParam();
    const Ran ran = ibs(row.args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.rfind(row.starts, 0), 0U) << ran.out;
    EXPECT_EQ(ran.err, "");
    // It fits a terminal of 80 columns: a character a column, bytes after a UTF-8 lead none.
    std::istringstream lines(ran.out);
    // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them alone.
    // The two bytes c3 ab of one accented letter count once: c3 gives 0xC0 and is counted, ab
    // gives 0x80 and is not.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(
            std::count_if(line.begin(), line.end(),
                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }),
            80)
            << line;
}

// Several rows ask for help or the version in a command line that is otherwise incomplete, such as
// sign with a key called k and no input. They must still exit 0, so the request is answered before
// anything missing is complained of.
INSTANTIATE_TEST_SUITE_P(
    Words, HelpTest,
    testing::Values(HelpRow{"help", {"--help"}, "Usage: ibs COMMAND"},
                    HelpRow{"short_help", {"-h"}, "Usage: ibs COMMAND"},
                    HelpRow{"help_command", {"help"}, "Usage: ibs COMMAND"},
                    HelpRow{"help_of_help", {"help", "-h"}, "Usage: ibs COMMAND"},
                    HelpRow{"help_of_the_help_command", {"help", "help"}, "Usage: ibs COMMAND"},
                    HelpRow{"help_of_a_command", {"help", "verify"}, "Usage: ibs verify"},
                    HelpRow{"version", {"--version"}, "ibs 1.0"},
                    HelpRow{"short_version", {"-V"}, "ibs 1.0"},
                    HelpRow{"version_after_a_command", {"sign", "-k", "k", "--version"}, "ibs 1.0"},
                    HelpRow{"short_version_after_a_command", {"setup", "-V"}, "ibs 1.0"},
                    HelpRow{"short_help_after_a_command", {"extract", "-h"}, "Usage: ibs extract"},
                    HelpRow{"setup", {"setup", "--help"}, "Usage: ibs setup"},
                    HelpRow{"extract", {"extract", "--help"}, "Usage: ibs extract"},
                    HelpRow{"sign", {"sign", "--key", "k", "--help"}, "Usage: ibs sign"},
                    HelpRow{"verify", {"verify", "--help"}, "Usage: ibs verify"},
                    HelpRow{"show", {"show", "--help"}, "Usage: ibs show"},
                    HelpRow{"explain", {"explain", "--seed", "1", "--help"}, "Usage: ibs explain"}),
    RowName());

// Wrong usage, told by its exact line: the option that is wrong is the one named.
struct Usage {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string says;  // all of standard error
};

void PrintTo(const Usage &row, std::ostream *os)
{
    *os << row.name;
}

// Builds the whole expected line, line feed included: show and "needs a FILE" give "ibs: show:
// needs a FILE (see ibs show --help)". Errors that belong to no command point to the general help,
// so their rows spell the line out.
std::string see(const std::string &command, const std::string &why)
{
    return "ibs: " + command + ": " + why + " (see ibs " + command + " --help)\n";
}

// Limits are tried just outside: 0 and 1025 for --jobs, whose range is 1 to 1024, and 63 and 65
// digits for a fingerprint of 64. Where two things are wrong the row also fixes which is told:
// with both the authority and --out missing, it is --out. In -fq the q counts as a value joined to
// -f, which takes none.
const Usage usages[] = {
    // A manifest stands for the release's files: no INPUT, no -r, no single INPUT's option.
    {"manifest_and_an_input",
     {"sign", "-k", "user.key", "--manifest", "MANIFEST", "fox.txt"},
     2,
     see("sign", "--manifest takes no INPUT")},
    {"manifest_and_recursive",
     {"verify", "-a", "authority.pub", "-i", "bob", "--manifest", "MANIFEST", "-r"},
     2,
     see("verify", "--manifest and -r cannot go together")},
    {"manifest_and_out",
     {"sign", "-k", "user.key", "--manifest", "MANIFEST", "-o", "x.sig"},
     2,
     see("sign", "--out is for a single INPUT, not for --manifest")},
    {"manifest_and_signature",
     {"verify", "-a", "authority.pub", "-i", "bob", "--manifest", "MANIFEST", "-s", "x.sig"},
     2,
     see("verify", "--signature is for a single INPUT, not for --manifest")},
    {"manifest_sign_json",
     {"sign", "-k", "user.key", "--manifest", "MANIFEST", "--json"},
     2,
     see("sign", "--json is for verify --manifest")},
    {"id_last",
     {"extract", "-a", "authority.key", "--no-passphrase", "-o", "bob.key", "--id"},
     2,
     see("extract", "--id needs a value")},
    // Not "takes no FILE", as it would be if --id took "--out" and left bob.key an input.
    {"id_before_an_option",
     {"extract", "-a", "authority.key", "--no-passphrase", "--id", "--out", "bob.key"},
     2,
     see("extract", "--id needs a value")},
    {"short_id_before_an_option",
     {"extract", "-a", "authority.key", "--no-passphrase", "-i", "-o", "bob.key"},
     2,
     see("extract", "-i needs a value")},
    {"id_and_id_file",
     {"verify", "-a", "authority.pub", "--id-file", "pass", "-i", "bob", "fox.txt"},
     2,
     see("verify", "--id and --id-file exclude each other")},
    {"out_missing",
     {"extract", "--authority", "authority.key", "-i", "bob", "--no-passphrase"},
     2,
     see("extract", "needs --out FILE")},
    {"authority_and_out_missing",
     {"extract", "-i", "bob", "--no-passphrase"},
     2,
     see("extract", "needs --out FILE")},
    {"authority_missing",
     {"extract", "-i", "bob", "--no-passphrase", "-o", "bob.key"},
     2,
     see("extract", "needs one of --authority PREFIX.key and --pkcs11 URI")},
    {"authority_and_token",
     {"extract", "-a", "authority.key", "--pkcs11", "pkcs11:token=ibs-ca", "-i", "bob", "-o",
      "bob.key"},
     2,
     see("extract", "--authority and --pkcs11 exclude each other")},
    {"flags_do_not_combine",
     {"extract", "-a", "authority.key", "-i", "bob", "-o", "bob.key", "-fq"},
     2,
     see("extract", "-f takes no value")},
    {"unknown_short",
     {"sign", "-k", "user.key", "-z", "fox.txt"},
     2,
     see("sign", "unknown option -z")},
    {"key_and_input_from_standard_input",
     {"sign", "-k", "-", "-o", "x.sig", "-"},
     2,
     see("sign", "--key - and an INPUT of - cannot both read standard input")},
    {"key_and_passphrase_from_standard_input",
     {"sign", "--passphrase-file", "-", "--key", "-", "-o", "x.sig", "fox.txt"},
     2,
     see("sign", "--key - and --passphrase-file - cannot both read standard input")},
    {"authority_and_signature_from_standard_input",
     {"verify", "-a", "-", "-i", id, "-s", "-", "fox.txt"},
     2,
     see("verify", "--authority - and --signature - cannot both read standard input")},
    {"authority_and_identity_from_standard_input",
     {"extract", "-a", "-", "--id-file", "-", "-o", "bob.key"},
     2,
     see("extract", "--authority - and --id-file - cannot both read standard input")},
    {"fingerprint_of_another_authority",
     {"verify", "-a", "authority.pub", "-i", id, "--fingerprint", std::string(64, 'a'), "fox.txt"},
     2,
     "ibs: authority.pub: its fingerprint is " + known::values("fox.values.txt")["A"] + ", not "
         + std::string(64, 'a') + " as --fingerprint says\n"},
    {"fingerprint_too_short",
     {"verify", "-a", "authority.pub", "-i", id, "--fingerprint", std::string(63, '0'), "fox.txt"},
     2,
     see("verify", "--fingerprint takes 64 hexadecimal digits")},
    {"fingerprint_too_long",
     {"verify", "-a", "authority.pub", "-i", id, "--fingerprint=" + std::string(65, 'F'),
      "fox.txt"},
     2,
     see("verify", "--fingerprint takes 64 hexadecimal digits")},
    {"fingerprint_not_hex",
     {"verify", "-a", "authority.pub", "-i", id, "--fingerprint", std::string(63, '0') + "g",
      "fox.txt"},
     2,
     see("verify", "--fingerprint takes 64 hexadecimal digits")},
    {"fingerprint_empty",
     {"verify", "-a", "authority.pub", "-i", id, "--fingerprint=", "fox.txt"},
     2,
     see("verify", "--fingerprint takes 64 hexadecimal digits")},
    // The rows that sign and verify share, and the errors that they read to: each command's.
    {"sign_jobs_zero",
     {"sign", "-k", "user.key", "-j", "0", "fox.txt"},
     2,
     see("sign", "--jobs takes a number from 1 to 1024")},
    {"verify_jobs_too_many",
     {"verify", "-a", "authority.pub", "-i", id, "--jobs=1025", "fox.txt"},
     2,
     see("verify", "--jobs takes a number from 1 to 1024")},
    {"verify_jobs_not_a_number",
     {"verify", "-a", "authority.pub", "-i", id, "-j", "8x", "fox.txt"},
     2,
     see("verify", "--jobs takes a number from 1 to 1024")},
    {"sign_out_with_recursive",
     {"sign", "-k", "user.key", "-r", "-o", "x.sig", "fox.txt"},
     2,
     see("sign", "--out is for a single INPUT, not for -r")},
    {"verify_signature_with_recursive",
     {"verify", "-a", "authority.pub", "-i", id, "--recursive", "-s", "x.sig", "fox.txt"},
     2,
     see("verify", "--signature is for a single INPUT, not for -r")},
    {"verify_json_twice",
     {"verify", "-a", "authority.pub", "-i", id, "--json", "-q", "--json", "fox.txt"},
     2,
     see("verify", "--json is given twice")},
    {"show_nothing", {"show"}, 2, see("show", "needs a FILE")},
    {"help_of_no_command",
     {"help", "frobnicate"},
     2,
     "ibs: unknown command frobnicate (see ibs --help)\n"},
    {"help_of_two",
     {"help", "sign", "verify"},
     2,
     "ibs: help: takes one COMMAND at most (see ibs --help)\n"},
};

class UsageTest : public Folder, public testing::WithParamInterface<Usage> {};

TEST_P(UsageTest, SaysWhatIsWrong)
{
    const Usage &row = GetParam();
    // The inputs, keys and authority that many rows name do exist, so a command that noticed its
    // error too late could have written something by then. Equal snapshots show that it did not.
    const auto before = snapshot();
    const Ran ran = ibs(row.args);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.err, row.says);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Words, UsageTest, testing::ValuesIn(usages), RowName());

}  // namespace

// Usage: ibs_program_tests [GoogleTest's options] [--windows] [PROGRAM...]
// With a PROGRAM, the tests run it (an installed ibs, say) instead of the build's; its
// words may begin with an emulator ("wine ibs.exe"). --windows says that it is a Windows
// build.
int main(int argc, char **argv)
{
    // GoogleTest takes its own options out of argv here, so this has to come before the remaining
    // words are read. It also registers the tables' tests at this point, before --windows is
    // known, which is why a test that does not suit Windows skips itself in its body.
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);
    // Recognised only as the first word left; anywhere later it would be taken as part of the
    // program to run. It is removed so that what remains is the program alone.
    if (!words.empty() && words.front() == "--windows") {
        windows_program() = true;
        words.erase(words.begin());
    }
    // With no words left, program() keeps its default and the tests run the build's own ibs.
    if (!words.empty()) {
        // The tests run it from folders of their own; an emulator is found on the PATH.
        for (std::string &word : words)
            if (fs::exists(word))
                word = fs::absolute(word).string();
        // Set before the tests start, since they ask program() for the words to run. A word that
        // names an existing file has become absolute by now, and any other, such as an emulator's
        // name, stays as it was given.
        program() = words;
    }
    return RUN_ALL_TESTS();
}
