// The viewer's two columns for rows 0 to 150: row numbers, and the receive buffer's bytes as
// unsigned decimals, before and after a decode.
#include "form/viewer_rows.h"

#include <cstring>

#include "form/layout.h"
#include "tests/form/form_fixture.h"

namespace gm::test {
namespace {

// Reads the cell up to its terminating NUL, so characters an earlier, longer text left behind it
// do not count.
std::string Text(const ViewerColumn& column, int row) {
  return column[static_cast<std::size_t>(row)].data();
}

TEST(ViewerRows, RowNumbers) {
  ViewerColumn column;
  ViewerRowNumbers(column);
  for (int row = 0; row < kViewerShownRows; ++row)
    EXPECT_EQ(Text(column, row), std::to_string(row));
  // The loop above runs to the constant itself and would pass with any count, so the number is
  // pinned here.
  EXPECT_EQ(kViewerShownRows, 151);
  EXPECT_LT(kViewerShownRows, kGridRows) << "rows 151 to 159 stay empty";
}

TEST(ViewerRows, NothingReceivedShowsZeros) {
  LinkState link;
  ViewerColumn column;
  ViewerByteTexts(link, column);
  for (int row = 0; row < kViewerShownRows; ++row) EXPECT_EQ(Text(column, row), "0") << row;
}

TEST(ViewerRows, BytesBeforeAndAfterTheDecode) {
  LinkState link;
  MainForm form(link);
  std::vector<std::uint8_t> reply(150);
  // The products wrap at 256, from index 86 on: index 100 holds 300 - 256 = 44. Bytes 0, 1 and 149
  // are then set by hand, 149 to a value that would show as -1 if taken as signed.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 3);
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  reply[149] = 0xFF;
  StoreRx(link, reply);
  ViewerColumn column;
  ViewerByteTexts(link, column);
  EXPECT_EQ(Text(column, 0), "156");
  EXPECT_EQ(Text(column, 1), "161");
  EXPECT_EQ(Text(column, 100), std::to_string(300 % 256));
  EXPECT_EQ(Text(column, 149), "255") << "bytes are unsigned";
  EXPECT_EQ(Text(column, 150), "0") << "the byte behind the reply";
  ReplyTexts texts;
  ASSERT_TRUE(PollTick(form, texts));
  // The same column is filled again, so "156" must give way to "0" with no old digits left.
  ViewerByteTexts(link, column);
  EXPECT_EQ(Text(column, 0), "0") << "the decode cleared the start byte";
  EXPECT_EQ(Text(column, 1), "161");
  EXPECT_EQ(Text(column, 149), "255");
}

TEST(ViewerRows, ByteBehindTheShownRowsIsNotRead) {
  LinkState link;
  {
    std::lock_guard<std::mutex> lock(link.RxLock);
    // Index 151 is the first behind the last shown row, 150. The value 77 stands nowhere else in
    // the buffer, so finding it in a row would mean a read too far or a shifted one.
    link.RxBuffer[151] = 77;
    link.RxBuffer[150] = 5;
  }
  ViewerColumn column;
  ViewerByteTexts(link, column);
  EXPECT_EQ(Text(column, 150), "5");
  for (int row = 0; row < kViewerShownRows; ++row) EXPECT_NE(Text(column, row), "77");
}

}  // namespace
}  // namespace gm::test
