// libcrypto reads its configuration file from the folder it was built with, and may load
// modules and engines from two others. On Windows a path that names no drive is read on
// whatever drive is current, where any user may create it and plant a configuration:
// each folder must name its drive.

#include <openssl/crypto.h>

#include "tests/support/row_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

struct LibraryDir {
    const char *name;
    int info;
};

void PrintTo(const LibraryDir &dir, std::ostream *os)
{
    *os << dir.name;
}

class LibraryPathTest : public testing::TestWithParam<LibraryDir> {};

TEST_P(LibraryPathTest, NamesADrive)
{
    const char *path = OPENSSL_info(GetParam().info);
    ASSERT_NE(path, nullptr);
    const std::string dir(path);
    EXPECT_TRUE(dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) != 0
                && dir[1] == ':' && (dir[2] == '/' || dir[2] == '\\'))
        << dir;
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, LibraryPathTest,
                         testing::Values(LibraryDir{"OPENSSLDIR", OPENSSL_INFO_CONFIG_DIR},
                                         LibraryDir{"ENGINESDIR", OPENSSL_INFO_ENGINES_DIR},
                                         LibraryDir{"MODULESDIR", OPENSSL_INFO_MODULES_DIR}),
                         RowName());

}  // namespace
