/*
 * Fails unless the probe, built as C, finds every one of its checks true.
 */
#include <gtest/gtest.h>

extern "C" int ktbase_header_c_probe(void);

TEST(HeaderTest, CallableFromC) { EXPECT_EQ(ktbase_header_c_probe(), 1); }
