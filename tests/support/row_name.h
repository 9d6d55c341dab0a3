#ifndef IBS_DEMO_TESTS_ROW_NAME_H
#define IBS_DEMO_TESTS_ROW_NAME_H

#include <gtest/gtest.h>

#include <string>

// Names each case of a parameterised test after its row's `name`.
struct RowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return info.param.name;
    }
};

#endif
