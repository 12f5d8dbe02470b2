#pragma once
// The one check of an expected exception: the call throws Error (or a type
// derived from it) whose what() is exactly the message. Use as
// EXPECT_TRUE(throwsWithMessage<Error>([&] { ... }, "message")), so a failure
// names the line of the test. An exception of another type escapes and fails
// the test as gtest reports any uncaught exception.

#include <gtest/gtest.h>

#include <string>

template <typename Error, typename Call>
testing::AssertionResult throwsWithMessage(Call &&call, const std::string &message) {
  try {
    call();
  } catch (const Error &error) {
    if (message == error.what()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threw \"" << error.what() << "\", expected \"" << message << "\"";
  }
  return testing::AssertionFailure() << "no exception, expected: " << message;
}
