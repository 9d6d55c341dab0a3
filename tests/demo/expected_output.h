#ifndef IBS_DEMO_TESTS_EXPECTED_OUTPUT_H
#define IBS_DEMO_TESTS_EXPECTED_OUTPUT_H

#include <string>

// The line of a demonstration whose signature verified.
inline const std::string verified = "cmp: 0\n";

// The closing prompt's 40 GBK bytes, with no line feed.
inline const std::string prompt = {
    '\xBD', '\xE1', '\xB9', '\xFB', '\xCE', '\xAA', '0',    '\xB1', '\xED', '\xCA',
    '\xBE', '\xD1', '\xE9', '\xD6', '\xA4', '\xD5', '\xFD', '\xC8', '\xB7', '\xA3',
    '\xAC', '\xB0', '\xB4', '\xC8', '\xCE', '\xD2', '\xE2', '\xBC', '\xFC', '\xCD',
    '\xCB', '\xB3', '\xF6', '\xB3', '\xCC', '\xD0', '\xF2', '.',    '.',    '.',
};

#endif
