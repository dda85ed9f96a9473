#include <gtest/gtest.h>

#include "Common/Host/HRWrap.h"

TEST(HRWrapTest, MessagesLoseTrailingLineBreak)
{
  EXPECT_EQ(Common::HRWrap::GetHResultMessage(E_INVALIDARG), "The parameter is incorrect.");
  EXPECT_EQ(Common::HRWrap::GetHResultMessage(E_FAIL), "Unspecified error");
  EXPECT_EQ(Common::HRWrap::GetHResultMessage(HRESULT(0x8BADF00D)), "");
}
