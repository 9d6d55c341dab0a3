#ifndef IBS_TESTS_DONE_H
#define IBS_TESTS_DONE_H

#include "library/failure.h"

#include <gtest/gtest.h>

// A Status as an assertion: EXPECT_TRUE(done(f(...))) says the status and reason of a
// failure.
inline testing::AssertionResult done(const Status &status)
{
    if (status.ok())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "status " << status.code << ": " << status.why;
}

#endif
