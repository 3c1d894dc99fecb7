#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"

TEST(Bitmap, RowLengthAndBottomUpAddressing) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, ie24RGB));
  EXPECT_EQ(b.RowLength(), 12);
  EXPECT_EQ(b.Scanline(0), b.Scanline(1) + 12);
}
