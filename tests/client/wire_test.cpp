// The client library against hand-built agent replies on a socketpair.
#include <gtest/gtest.h>

#include "client/zoq_client.h"
#include "tests/client/peer.h"

namespace {

using peer::Bytes;
using peer::Msg;
using peer::packet;

zoq::ConnectOptions quick() {
  zoq::ConnectOptions o;
  o.timeouts.io = std::chrono::milliseconds(5000);
  o.fetch_rows = 2;
  return o;
}

// What the client must send for a command, built from the layout.
Bytes command_bytes(int stmt, std::string_view cursor, int code, std::string_view sql,
                    int a, int b) {
  Msg m;
  m.c('S').i2(stmt).str(cursor).i2(code).str(sql).i2(a).i2(b);
  return m.b;
}

// The content of the client's packets, one after the other.
Bytes contents(const Bytes &wire) {
  Bytes out;
  std::size_t i = 0;
  while (i + 5 <= wire.size()) {
    std::size_t n = std::size_t(wire[i]) << 8 | wire[i + 1];
    EXPECT_EQ(wire[i + 4], '0') << "small blocks travel plain";
    out.insert(out.end(), wire.begin() + i + 5, wire.begin() + i + 5 + n);
    i += 5 + n;
  }
  EXPECT_EQ(i, wire.size());
  return out;
}

TEST(Login, AcceptedWithDriverInformation) {
  peer::Pair p;
  p.send(peer::login_ok());
  auto c = zoq::Connection::attach(p.client, quick());
  ASSERT_TRUE(c) << c.error().message();
  const auto *dbms = c->driver_info().find(17);
  ASSERT_NE(dbms, nullptr);
  EXPECT_EQ(std::get<std::string>(dbms->value), "Ingres");
  EXPECT_EQ(std::get<std::int16_t>(c->driver_info().find(1)->value), 0);
}

TEST(Login, Refusals) {
  struct Case {
    Bytes reply;
    zoq::ErrorKind kind;
    std::string state, text;
  } cases[] = {
      {packet(Msg().c('A').i4(3).b), zoq::ErrorKind::Login, "3D000", "the database does not exist"},
      {packet(Msg().c('E').str("Error auth user...").b), zoq::ErrorKind::Login, "28000",
       "Error auth user..."},
      {{}, zoq::ErrorKind::Io, "08S01", "the server closed the connection"},
      {packet(Msg().c('X').b), zoq::ErrorKind::Protocol, "08S01",
       "protocol error: unexpected message 0x58 from the server"},
  };
  for (const auto &t : cases) {
    peer::Pair p;
    p.send(t.reply);
    p.close_agent();
    auto c = zoq::Connection::attach(p.client, quick());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, t.kind);
    EXPECT_EQ(c.error().sqlstate, t.state);
    EXPECT_EQ(c.error().text, t.text);
  }
}

TEST(Statements, PrepareExecuteFetchInPortions) {
  peer::Pair p;
  p.send(peer::login_ok());
  auto c = zoq::Connection::attach(p.client, quick());
  ASSERT_TRUE(c);
  // Prepare reply, then the execute reply with its first portion, then the
  // reply of the one fetch that ends the cursor.
  p.send(packet(Msg().c('P').c('D').i4(2).column("a", true).column("b", false).count(0).b));
  p.send(packet(Msg().c('R').c(1).count(3).c('T').integer(1).text("x").c('T').integer(2).null()
                    .rows_end(true).b));
  p.send(packet(Msg().c('T').integer(3).text("z").rows_end(false).b));
  p.send(packet(Msg().count(0).b));  // the free at the end
  auto st = c->prepare("select a, b from t");
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(st->columns().size(), 2u);
  EXPECT_EQ(st->columns()[1].name, "b");
  EXPECT_TRUE(st->columns()[1].nullable);
  auto rs = st->execute();
  ASSERT_TRUE(rs) << rs.error().message();
  EXPECT_EQ(rs->rowcount(), 3);
  std::vector<std::string> seen;
  for (int i = 0; i < 10; ++i) {
    auto row = rs->next();
    ASSERT_TRUE(row) << row.error().message();
    if (!*row) break;
    seen.push_back(zoq::to_text((*row)->values[0]) + "|" + zoq::to_text((*row)->values[1]));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1|x", "2|NULL", "3|z"}));

  Bytes want = command_bytes(1, "zc1", 3, "select a, b from t", 0, 0);
  Bytes exec = command_bytes(1, "zc1", 5, "", 2, 2);
  want.insert(want.end(), exec.begin(), exec.end());
  want.insert(want.end(), {'?', 0, 0});
  Bytes fetch = command_bytes(1, "zc1", 2, "", 2, 2);
  want.insert(want.end(), fetch.begin(), fetch.end());
  EXPECT_EQ(contents(p.received()), want);
}

}  // namespace
