/*
 * Tests the firewall filter, which turns a space-separated list of IPv4 addresses, networks and
 * "!"-prefixed exclusions into sorted, disjoint, inclusive ranges of refused addresses.
 * FirewallFilter::parse yields an empty result when any entry is broken. Each case then either
 * probes refuses() with single addresses or prints ranges() through describe, so the whole merged
 * set is compared as one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/firewall.h"
#include "platform/socket.h"

namespace {

// Dereferences the parsed address without a check, so callers pass only well-formed literals.
uint32_t ip(const char* text) { return *platform::parseIpv4(text); }

std::string describe(const http::FirewallFilter& f) {
  std::string out;
  for (const auto& [start, end] : f.ranges()) {
    if (!out.empty()) out += " ";
    out += platform::formatIpv4(start) + "-" + platform::formatIpv4(end);
  }
  return out;
}

TEST(FirewallFilter, ExclusionIsCutOutOfTheRefusedNetwork) {
  auto f = http::FirewallFilter::parse("10.0.0.0/8 !10.1.0.0/16");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->refuses(ip("10.0.0.1")));
  EXPECT_TRUE(f->refuses(ip("10.2.0.1")));
  EXPECT_FALSE(f->refuses(ip("10.1.2.3")));
  EXPECT_FALSE(f->refuses(ip("11.0.0.1")));
  EXPECT_FALSE(f->refuses(ip("9.255.255.255")));
}

TEST(FirewallFilter, EntriesMergeIntoDisjointRanges) {
  struct Case {
    std::string filter;
    std::string ranges;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"1.2.3.4", "1.2.3.4-1.2.3.4"},
      {"1.2.3.4/24", "1.2.3.0-1.2.3.255"},
      {"1.2.3.4/255.255.255.0", "1.2.3.0-1.2.3.255"},
      {"0.0.0.0/0", "0.0.0.0-255.255.255.255"},
      {"9.9.9.9/0.0.0.0", "0.0.0.0-255.255.255.255"},
      // adjacent ranges fuse
      {"10.0.0.0/24 10.0.1.0/24", "10.0.0.0-10.0.1.255"},
      {"10.0.1.0/24 10.0.0.0/24", "10.0.0.0-10.0.1.255"},
      // a range swallowing several earlier ones
      {"10.0.0.5 10.0.0.9 10.0.0.200 10.0.0.0/24", "10.0.0.0-10.0.0.255"},
      // a gap of one address keeps them apart
      {"10.0.0.1 10.0.0.3", "10.0.0.1-10.0.0.1 10.0.0.3-10.0.0.3"},
      {"10.0.0.1 10.0.0.3 10.0.0.2", "10.0.0.1-10.0.0.3"},
      {"255.255.255.255 255.255.255.254", "255.255.255.254-255.255.255.255"},
      // exclusions cut at the edges, in the middle, across ranges and outside
      {"10.0.0.0/24 !10.0.0.0/25", "10.0.0.128-10.0.0.255"},
      {"10.0.0.0/24 !10.0.0.128/25", "10.0.0.0-10.0.0.127"},
      {"10.0.0.0/24 !10.0.0.10", "10.0.0.0-10.0.0.9 10.0.0.11-10.0.0.255"},
      {"10.0.0.0/24 10.0.2.0/24 !10.0.0.128/17", ""},
      {"10.0.0.0/24 10.0.1.0/25 10.0.1.192/26 10.0.2.0/24 !10.0.1.0/24",
       "10.0.0.0-10.0.0.255 10.0.2.0-10.0.2.255"},
      {"10.0.0.0/24 !11.0.0.0/8", "10.0.0.0-10.0.0.255"},
      {"!10.0.0.0/8 10.0.0.0/8", ""},
      {"0.0.0.0/0 !0.0.0.0", "0.0.0.1-255.255.255.255"},
      {"0.0.0.0/0 !255.255.255.255", "0.0.0.0-255.255.255.254"},
  };
  for (const Case& c : cases) {
    auto f = http::FirewallFilter::parse(c.filter);
    ASSERT_TRUE(f) << "filter: " << c.filter;
    EXPECT_EQ(describe(*f), c.ranges) << "filter: " << c.filter;
  }
}

// A trailing tab, a mask with holes, a leading zero in the prefix length and a valid entry
// followed by a broken one must each fail the whole parse.
TEST(FirewallFilter, AnyBrokenEntryMakesTheWholeFilterInvalid) {
  for (const char* filter :
       {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4/33", "1.2.3.4/08", "1.2.3.4/+8", "1.2.3.4/-1",
        "1.2.3.4/", "1.2.3.4/255.0.255.0", "1.2.3.4/255.255.255.1", "1.2.3.4/255.255.255", "a.b.c.d",
        "1.2.3.4 x", "!", "!!1.2.3.4", "1.2.3.4/24/8", "1234.1.1.1", "1..2.3", "01.2.3.4/8 1.2.3.4/8x",
        "1.2.3.4\t"}) {
    EXPECT_FALSE(http::FirewallFilter::parse(filter)) << "filter: " << filter;
  }
}

// Probes both ends of the address space, 0 and 0xFFFFFFFF, where a wrong bound on an empty range
// set would show.
TEST(FirewallFilter, AnEmptyFilterRefusesNothing) {
  auto f = http::FirewallFilter::parse("");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->refuses(ip("127.0.0.1")));
  EXPECT_FALSE(f->refuses(0));
  EXPECT_FALSE(f->refuses(0xFFFFFFFFu));
}

}  // namespace
