// Sockets, the poller and the text conversions of platform/: the parts the
// HTTP server and the importers stand on, run alike on both systems.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/netinfo.h"
#include "platform/poller.h"
#include "platform/socket.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(AddressTest, DottedAddressesAreReadAndWritten) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"127.0.0.1", 0x7f000001u}, {"0.0.0.0", 0u},          {"255.255.255.255", 0xffffffffu},
      {"256.0.0.1", std::nullopt}, {"1.2.3", std::nullopt}, {"1.2.3.4.", std::nullopt},
      {"1..2.3", std::nullopt},    {" 1.2.3.4", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, ip] : cases) {
    EXPECT_EQ(parseIpv4(text), ip) << text;
    if (ip) {
      EXPECT_EQ(formatIpv4(*ip), text);
    }
  }
}

// A listening socket on a free loopback port, a client connected to it and
// the server's side of that connection.
struct Loopback {
  Socket listener = Socket::createTcp();
  Socket client = Socket::createTcp();
  Socket server;
  Loopback() {
    EXPECT_TRUE(listener.setReuseAddress());
    EXPECT_TRUE(listener.bind("127.0.0.1", 0)) << lastErrorText();
    EXPECT_TRUE(listener.listen(8));
    uint16_t port = listener.localAddress().value_or(SocketAddress{}).port;
    EXPECT_TRUE(client.connect("127.0.0.1", port, 10000)) << lastErrorText();
    EXPECT_EQ(listener.waitReadable(10000), WaitResult::kReady);
    server = listener.accept();
    EXPECT_TRUE(server.valid()) << lastErrorText();
  }
  // Everything that arrives at `s` within ten seconds, up to `size` bytes.
  static std::string receive(const Socket& s, size_t size) {
    std::string out;
    char buf[256];
    while (out.size() < size && s.waitReadable(10000) == WaitResult::kReady) {
      IoResult r = s.receive(buf, sizeof buf);
      if (r.closed || r.error) break;
      out.append(buf, r.bytes);
    }
    return out;
  }
};

TEST(SocketTest, ALoopbackConnectionCarriesBytesBothWaysAndReportsTheClose) {
  Loopback l;
  ASSERT_TRUE(l.server.valid());
  EXPECT_EQ(l.server.peerAddress().value_or(SocketAddress{}).ip, 0x7f000001u);
  EXPECT_EQ(l.client.send("ping", 4).bytes, 4u);
  EXPECT_EQ(Loopback::receive(l.server, 4), "ping");
  EXPECT_EQ(l.server.send("pong!", 5).bytes, 5u);
  EXPECT_EQ(Loopback::receive(l.client, 5), "pong!");
  // Nothing waiting: a receive says "would block" rather than waiting.
  char c;
  IoResult idle = l.server.receive(&c, 1);
  EXPECT_EQ(idle.bytes, 0u);
  EXPECT_FALSE(idle.closed);
  EXPECT_EQ(idle.error, 0);
  l.client.close();
  ASSERT_EQ(l.server.waitReadable(10000), WaitResult::kReady);
  EXPECT_TRUE(l.server.receive(&c, 1).closed);
}

TEST(PollerTest, AReadableSocketReportsOnceUntilRearmedAndAWakeEndsAWait) {
  Loopback l;
  ASSERT_TRUE(l.server.valid());
  Poller poller;
  ASSERT_TRUE(poller.valid());
  std::vector<PollEvent> events;
  ASSERT_TRUE(poller.watch(l.server.handle(), 7));
  EXPECT_FALSE(poller.watch(l.server.handle(), 7)) << "a socket is watched once";
  poller.wait(events, 0);
  EXPECT_TRUE(events.empty());

  l.client.send("x", 1);
  poller.wait(events, 10000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key, 7u);
  EXPECT_FALSE(events[0].hangup);
  poller.wait(events, 200);
  EXPECT_TRUE(events.empty()) << "unread, but not reported again before rearm";
  ASSERT_TRUE(poller.rearm(l.server.handle(), 8));
  poller.wait(events, 10000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key, 8u);

  // Armed from another thread while the wait runs: reported in that wait.
  poller.forget(l.server.handle());
  Loopback second;
  ASSERT_TRUE(second.server.valid());
  second.client.send("y", 1);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    poller.watch(second.server.handle(), 9);
  });
  poller.wait(events, 60000);
  late.join();
  if (events.empty()) poller.wait(events, 10000);  // the wake-up ended the first wait
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key, 9u);

  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    poller.wake();
  });
  auto start = Clock::now();
  poller.wait(events, 60000);
  waker.join();
  EXPECT_TRUE(events.empty());
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0) << "the wake ended the wait";
}

TEST(CodePageTest, Cp950TextBecomesUtf8AndDamagedBytesBecomeQuestionMarks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ASCII", "plain ASCII"},
      {"\xa4\xa4\xa4\xe5", "\xe4\xb8\xad\xe6\x96\x87"},  // two common characters
      {"A\xa4\xa4" "B", "A\xe4\xb8\xad" "B"},
      {"x\xa4", "x?"},  // a lead byte cut off at the end
  };
  for (const auto& [cp950, utf8] : cases) EXPECT_EQ(cp950ToUtf8(cp950), utf8) << cp950;
  EXPECT_EQ(utf8ToCodePage("\xe4\xb8\xad\xe6\x96\x87", "CP950"), "\xa4\xa4\xa4\xe5");
  EXPECT_EQ(displayUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(displayUtf8("\xa4\xa4"), "\xe4\xb8\xad");
}

TEST(NetInfoTest, TheLoopbackInterfaceIsListed) {
  bool loopback = false;
  for (const Ipv4Interface& i : ipv4Interfaces()) {
    EXPECT_TRUE(parseIpv4(i.ip)) << i.name << " " << i.ip;
    EXPECT_TRUE(parseIpv4(i.mask)) << i.name << " " << i.mask;
    if (i.ip == "127.0.0.1") loopback = true;
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace platform
