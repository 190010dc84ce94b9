// A shared text replaced by one thread while others read it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/shared_text.h"

namespace corvale {
namespace {

TEST(SharedText, ReadersSeeTheOldOrTheNewValueNeverAMix) {
  SharedText text;
  // Long enough to live on the heap, so a torn copy would show as a mix or a crash.
  const std::string a(200, 'a');
  const std::string b(300, 'b');
  text = a;
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        std::string seen = text;
        if (seen != a && seen != b && !seen.empty()) ++odd;
      }
    });
  for (int i = 0; i < 20000; ++i) {
    if (i % 3 == 2) text.clear();
    else text = i % 2 ? b : a;
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(odd, 0);
  text = b;
  EXPECT_EQ(text.load(), b);
  EXPECT_FALSE(text.empty());
  text.clear();
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace corvale
