// Loading libcurl under names that fail: the texts name the library and carry the
// loader's reason.
#include "input/curl_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace crdforge {
namespace {

TEST(CurlLibrary, LoadFailuresNameTheLibrary) {
  auto absent = loadCurlLibrary("libcurl-absent.so.4", kSslLibraryName);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text,
            "cannot load libcurl-absent.so.4: libcurl-absent.so.4: cannot open shared object "
            "file: No such file or directory");

  // A library that opens but lacks the functions.
  auto wrong = loadCurlLibrary("libz.so.1", kSslLibraryName);
  ASSERT_FALSE(wrong);
  const std::string head = "cannot load libz.so.1: ";
  EXPECT_EQ(wrong.error().text.substr(0, head.size()), head);
  EXPECT_TRUE(wrong.error().text.ends_with("undefined symbol: curl_global_init"))
      << wrong.error().text;

  auto noSsl = loadCurlLibrary(kCurlLibraryName, "libssl-absent.so.3");
  ASSERT_FALSE(noSsl);
  EXPECT_EQ(noSsl.error().text.substr(0, 36), "cannot load libssl-absent.so.3: libs");
}

TEST(CurlLibrary, LoadsOnceUnderItsRuntimeNames) {
  auto first = curlLibrary();
  ASSERT_TRUE(first) << first.error().text;
  auto second = curlLibrary();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE((*first)->curl_version_info(CURLVERSION_NOW), nullptr);
}

}  // namespace
}  // namespace crdforge
