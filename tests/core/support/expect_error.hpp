// Expects a call to raise one of the core's error kinds with an exact message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zelvora::test {

template <class Error, class Call>
void expect_error(Call&& call, std::string_view message, std::string_view context = {}) {
    try {
        call();
        ADD_FAILURE() << "no error: " << context;
    } catch (const Error& e) {
        EXPECT_EQ(std::string_view(e.what()), message) << context;
    }
}

}  // namespace zelvora::test
