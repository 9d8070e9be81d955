// http_content_progress_test.cc - HttpContent tells its hook the body's length after each block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_content.h"
#include "net/socket.h"
#include "scripted_peer.h"

namespace {

using httptest::Cuts;
using httptest::PeerTest;

// The context must be the address of a vector of std::size_t, since the cast back from void* is
// unchecked.
void Record(void* context, std::size_t length) { static_cast<std::vector<std::size_t>*>(context)->push_back(length); }

class HttpContentProgress : public PeerTest {};

TEST_F(HttpContentProgress, ReportsEveryBlockUpToTheWholeBody) {
  struct Case {
    const char* label;
    bool chunked;
    // Bytes to reserve before receiving; 0 skips the Reserve call.
    std::size_t reserved;
    std::string input;
    std::string body;
  };
  const std::string plain(300000, 'x');
  // Pre-sizing adds one byte for the NUL kept after the body. The chunked body joins chunks of 5,
  // 1 and 6 bytes into 12, the second with an extension.
  const Case cases[] = {
      {"plain", false, 0, plain, plain},
      {"plain, pre-sized", false, plain.size() + 1, plain, plain},
      {"chunked", true, 0, "5\r\nhello\r\n1;x=y\r\n \r\n6\r\nworld!\r\n0\r\n\r\n", "hello world!"},
      {"empty plain", false, 0, "", ""},
      {"empty chunked", true, 0, "0\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    for (Cuts cuts : {Cuts::Whole, Cuts::OneByte, Cuts::Random}) {
      SCOPED_TRACE(std::string(c.label) + ", " + httptest::CutsName(cuts));
      // The fixture's peer is shared by all passes, so its read position must start afresh.
      peer = {};
      peer.input = c.input;
      peer.CutAt(cuts, 7);
      HttpContent content;
      content.chunked = c.chunked;
      if (c.reserved > 0) content.Reserve(c.reserved);
      std::vector<std::size_t> lengths;
      content.progress = Record;
      content.progressContext = &lengths;
      CSocket socket(kHandle);
      content.Receive(socket);

      ASSERT_EQ(content.length, c.body.size());
      // An empty body must report nothing, not a length of 0; leaving here also keeps back() off
      // an empty vector.
      if (c.body.empty()) {
        EXPECT_TRUE(lengths.empty());
        continue;
      }
      ASSERT_FALSE(lengths.empty());
      EXPECT_EQ(lengths.back(), c.body.size());
      // Strictly rising: a report after framing alone would repeat a length and fail.
      for (std::size_t i = 1; i < lengths.size(); ++i) EXPECT_LT(lengths[i - 1], lengths[i]) << i;
      if (cuts == Cuts::OneByte) {
        // One byte per read: each one is told, and only body bytes count.
        ASSERT_EQ(lengths.size(), c.body.size());
        // ASSERT stops at the first mismatch instead of printing up to 300000.
        for (std::size_t i = 0; i < lengths.size(); ++i) ASSERT_EQ(lengths[i], i + 1);
      }
    }
  }
}

}  // namespace
