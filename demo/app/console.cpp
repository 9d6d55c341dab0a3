#include "demo/app/console.h"

#include "demo/signature/demonstrations.h"

#include <cstdio>

namespace {

// "结果为0表示验证正确，按任意键退出程序..." in GBK (code page 936): a result of 0 means the
// verification is correct; press any key to leave the program. Written as escapes so
// that no editor or compiler re-encodes it; the splits keep the "0" out of an escape.
const char prompt[] = "\xBD\xE1\xB9\xFB\xCE\xAA"
                      "0"
                      "\xB1\xED\xCA\xBE\xD1\xE9\xD6\xA4\xD5\xFD\xC8\xB7\xA3\xAC"
                      "\xB0\xB4\xC8\xCE\xD2\xE2\xBC\xFC\xCD\xCB\xB3\xF6\xB3\xCC\xD0\xF2"
                      "...";

}  // namespace

int run_console()
{
    int status = 0;
    if (demo_built_key() != 0)
        status = 1;
    if (demo_generated_key() != 0)
        status = 1;

    // Flushed so that the prompt shows before the wait, whatever stdout is; a failed
    // write anywhere above leaves the stream's error flag set.
    if (std::fputs(prompt, stdout) < 0 || std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        status = 1;

    (void)std::getchar();  // any character, or end of input, ends the wait
    return status;
}
