/*
 * Tests the registration record by building one, checking bytes at literal offsets and reading it
 * back, then by feeding the reader a wrong size and a record of control bytes. The literal offsets
 * catch a shifted table, which a round trip alone would miss.
 */
#include "setup/registration.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(Registration, TheRecordAtItsOffsetsReadsBack) {
  Registration r;
  r.name = "Ada Example";
  r.identification = "TV3-00012345";
  r.company = "Harbour Supplies";
  r.city = "Port Town";
  r.state = "NSX";  // cut at its width
  r.zip = "12345";
  r.fax = "555-1001";
  r.purchase = 1;
  r.installer = 2;
  r.heard = 4;
  auto b = BuildRegistration(r);
  std::string s(b.begin(), b.end());
  EXPECT_EQ(s.substr(0, 4), "TTLV");
  EXPECT_EQ(s.substr(4, 35), "Ada Example" + std::string(24, ' '));
  EXPECT_EQ(s.substr(154, 2), "NS");
  EXPECT_EQ(s.substr(263, 4), "1.41");
  EXPECT_EQ(s[268], 'A');
  EXPECT_EQ(s[269], 'O');
  EXPECT_EQ(s[344], 'Y');
  // The sample texts hold no capital 'Y', so the one found is the heard-about flag.
  EXPECT_EQ(std::count(s.begin(), s.end(), 'Y'), 1 + std::count(r.name.begin(), r.name.end(), 'Y'));
  std::optional<Registration> back = ReadRegistration(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, r.name);
  EXPECT_EQ(back->state, "NS");
  EXPECT_EQ(back->fax, r.fax);
  EXPECT_EQ(back->purchase, 1);
  EXPECT_EQ(back->installer, 2);
  EXPECT_EQ(back->heard, 4);
  EXPECT_EQ(BuildRegistration(*back), b);  // written as read
}

TEST(Registration, OnlyA400ByteFileIsRead) {
  std::vector<uint8_t> b(399, ' ');
  EXPECT_FALSE(ReadRegistration(b));
  // Each 0x07 becomes a blank and is then trimmed, which leaves the name empty.
  b.assign(400, 0x07);  // control bytes read as blanks
  std::optional<Registration> r = ReadRegistration(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "");
}

}  // namespace
}  // namespace setup
