// Login, tokens, reload, the user endpoints and access rights, as a client
// sees them over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "api/tokens.h"
#include "integration/server.h"
#include "process/json.h"
#include "process/utils.h"

using itest::Response;
using itest::Server;
using process::Value;

namespace {

// The default administrator of every fresh Server; Installation and several tests log in with
// these.
const char* const kAdmin = "admin";
const char* const kAdminPassword = "tulvo";

// Throws on malformed JSON, so a typo in a test body stops the test instead of posting an empty
// value.
Value J(const std::string& json) {
  auto v = process::jsonDecode(json);
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  return *v;
}

using itest::errdoc::kSessionError;
using itest::errdoc::kInvalidRequest;
using itest::errdoc::kNotFound;
using itest::errdoc::kAlreadyExists;
using itest::errdoc::kAccessDenied;

// The keys of a map, in order, joined by ",".
std::string keysOf(const Value& map) {
  // Anything that is not a map gives "". Keys come in the Map's own iteration order, so the
  // expected strings also check key order.
  std::string out;
  if (const process::Map* m = map.tryMap())
    for (const auto& [k, v] : *m) out += (out.empty() ? "" : ",") + k;
  return out;
}

// A token is header.payload.signature. Example: "h.p.s" gives a = 1 and b = 3, and the middle
// segment "p" is base64url-decoded and parsed. An undecodable payload gives a default Value.
Value payloadOf(const std::string& token) {
  size_t a = token.find('.'), b = token.find('.', a + 1);
  auto v = process::jsonDecode(process::BASE64URLDECODE(token.substr(a + 1, b - a - 1)));
  return v ? *v : Value();
}

// The user ids of a list answer's "data", joined by ",".
std::string idsOf(const Response& r) {
  // An answer whose "data" is not a list gives "".
  std::string out;
  Value data = r.json().get("data");
  if (const process::List* l = data.tryList())
    for (const Value& u : *l) out += (out.empty() ? "" : ",") + u.get("userId").asText();
  return out;
}

// A server with the default administrator logged in.
struct Installation {
  // Declared before admin, so the server is running when admin's initializer logs in.
  Server server;
  std::string admin = server.login(kAdmin, kAdminPassword);

  // An empty json string posts a default Value rather than being parsed.
  Response call(const std::string& path, const std::string& json, const std::string& token) const {
    return server.post(path, json.empty() ? Value() : J(json), token);
  }
  Response asAdmin(const std::string& path, const std::string& json = "") const {
    return call(path, json, admin);
  }
  // Every user added here gets the password "pw", which the tests later log in with. A failed
  // ASSERT returns from this helper only; the calling test goes on.
  void addUser(const std::string& id, const std::string& name, const std::string& access = "{}") const {
    Response r = asAdmin("/useradd", R"({"userId":")" + id + R"(","password":"pw","userName":")" + name +
                                         R"(","access":)" + access + "}");
    ASSERT_EQ(r.status, 200) << id << ": " << r.body;
  }
};

// Ids are trimmed and matched without regard to letter case. A longer id matches a stored
// ten-character id while a shorter prefix is refused, and the token carries the id as stored.
TEST(Login, IdsAreTrimmedAndMatchedInAnyLetterCaseAndTheTokenCarriesTheStoredCase) {
  Installation s;
  s.addUser("tencharsid", "Ten");
  struct Case {
    std::string user, password, stored;  // stored "" : the login is refused
  } cases[] = {
      {"admin", "tulvo", "admin"},          {"ADMIN", "tulvo", "admin"},
      {"  AdMin  ", "tulvo", "admin"},      {"TENCHARSIDXYZ", "pw", "tencharsid"},
      {"admin", "TULVO", ""},               {"nobody", "tulvo", ""},
      {"", "", ""},                         {"tencharsi", "pw", ""},
  };
  for (const Case& c : cases) {
    // A refused login still answers 200; success shows only in the body.
    Response r = s.server.post("/login", J(R"({"userId":")" + c.user + R"(","password":")" + c.password + "\"}"));
    EXPECT_EQ(r.status, 200) << c.user;
    if (c.stored.empty()) {
      // The refusal's exact shape is checked; "now" may be any non-empty text.
      EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"ok":false,"message":"Logon failed","now":"[^"]+"\})")))
          << c.user << ": " << r.body;
      continue;
    }
    Value v = r.json();
    // Key lists are compared as strings, so their order is checked as well.
    EXPECT_EQ(keysOf(v), "ok,token,zep_access,now") << c.user;
    EXPECT_EQ(keysOf(v.get("zep_access")), "users,env,db,tx,report,import,backup,restore,clearData");
    std::string token = v.get("token").asText();
    // The header segment must equal the base64url encoding of this fixed JSON.
    EXPECT_EQ(token.substr(0, token.find('.')), process::BASE64URLENCODE(R"({"alg":"HS256","typ":"JWT"})"));
    Value p = payloadOf(token);
    EXPECT_EQ(keysOf(p), "zep,userId,sessionId,createTime,userStamp") << c.user;
    EXPECT_EQ(keysOf(p.get("zep")), "instanceId,tenantId,userId");
    EXPECT_EQ(p.get("userId").asText(), c.stored) << c.user;
    EXPECT_EQ(p.get("zep").get("userId").asText(), c.stored) << c.user;
  }
}

// Each of these bodies lacks a string userId and must answer 400 with an error document that names
// a subSystem.
TEST(Login, ABodyWithoutAUserIdIsAnErrorDocument) {
  Installation s;
  for (const char* body : {"", "{}", R"({"userId":5,"password":"x"})"}) {
    Response r = s.server.request("POST", "/api/login", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_FALSE(r.json().get("subSystem").isNull()) << body << ": " << r.body;
  }
}

// Four tokens must all be refused: a changed payload with the original header and signature, a
// token for another tenant, a non-token and an empty string.
TEST(Tokens, TamperedAndForeignTenantTokensAnswerSessionError) {
  Installation s;
  ASSERT_FALSE(s.admin.empty());
  // a and b are the positions of the two dots separating header, payload and signature.
  size_t a = s.admin.find('.'), b = s.admin.find('.', a + 1);
  Value forged_payload = payloadOf(s.admin);
  forged_payload.get("zep").set("userId", "intruder");
  // substr(b) keeps ".signature", so only the payload differs from the valid token.
  std::string tampered = s.admin.substr(0, a + 1) + process::BASE64URLENCODE(process::jsonEncode(forged_payload)) +
                         s.admin.substr(b);
  Value foreign = payloadOf(s.admin);
  foreign.get("zep").set("tenantId", std::string(64, 'a'));
  // A tenant id of 64 'a's cannot match this server's tenant, so the token must be refused
  // whatever the key.
  std::string other_tenant = api::tokenEncodeWithKey(foreign, "KIV-RT8");

  EXPECT_EQ(s.asAdmin("/usergetcurrent").status, 200);
  for (const std::string& token : {tampered, other_tenant, std::string("garbage"), std::string()}) {
    Response r = s.call("/usergetcurrent", "", token);
    EXPECT_EQ(r.status, 400) << token;
    EXPECT_EQ(r.body, kSessionError) << token;
  }
}

TEST(Tokens, ReloadWithAChangedSecretInvalidatesEarlierTokens) {
  Installation s;
  Response before = s.asAdmin("/reload");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(before.body, "true");
  EXPECT_EQ(s.asAdmin("/usergetcurrent").status, 200) << "a reload without changes keeps tokens valid";

  std::ifstream in(s.server.path("config.json"));
  // Reads the whole configuration file so only "secret" changes when it is written back.
  Value config = *process::jsonDecode(std::string(std::istreambuf_iterator<char>(in), {}));
  config.set("secret", "another secret");
  std::ofstream(s.server.path("config.json"), std::ios::trunc) << process::jsonEncode(config);

  Response reload = s.asAdmin("/reload");
  EXPECT_EQ(reload.body, "true");
  EXPECT_EQ(s.asAdmin("/usergetcurrent").body, kSessionError);
  std::string fresh = s.server.login(kAdmin, kAdminPassword);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(s.call("/usergetcurrent", "", fresh).status, 200);
  EXPECT_EQ(s.call("/reload", "", "").body, kSessionError);
}

// By default a token has no "exp". An exp in the future is accepted, while a past time, zero, a
// date string or a map are refused. A tokenLifetime setting makes login write an exp.
TEST(Tokens, ATokenPastItsExpiryIsRefusedAndTheLifetimeSettingSetsIt) {
  Installation s;
  Value payload = payloadOf(s.admin);
  ASSERT_TRUE(payload.get("exp").isNull()) << "no lifetime by default";
  auto withExp = [&](const Value& exp) {
    // Each variant starts from a deep copy, so every exp is tried on the same otherwise valid
    // payload.
    Value p = payload.deepCopy();
    p.set("exp", exp);
    return api::tokenEncodeWithKey(p, "KIV-RT8");
  };
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // An exp one hour ahead is accepted.
  EXPECT_EQ(s.call("/usergetcurrent", "", withExp(Value::integer(now + 3600))).status, 200);
  for (const Value& exp : {Value::integer(now - 5), Value::integer(0), Value("2999-01-01"), Value::map()})
    EXPECT_EQ(s.call("/usergetcurrent", "", withExp(exp)).body, kSessionError) << process::jsonEncode(exp);

  Server short_lived(J(R"({"tokenLifetime":2})"));
  std::string token = short_lived.login(kAdmin, kAdminPassword);
  int64_t exp = payloadOf(token).get("exp").asInt();
  // The wide bounds allow for clock differences and slow start-up around a 2-second lifetime.
  EXPECT_GE(exp, now + 1);
  EXPECT_LE(exp, now + 60);
  EXPECT_EQ(short_lived.post("/usergetcurrent", Value(), token).status, 200);
  // Refused once its exp has passed (asked again until then, with a
  // deadline well past it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(exp - now + 30);
  std::string body;
  while ((body = short_lived.post("/usergetcurrent", Value(), token).body) != kSessionError &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(body, kSessionError);
}

// Five wrong passwords start a pause during which even the right password is not checked; once the
// pause has passed, the right password is accepted again.
TEST(Login, RepeatedFailuresPaceFurtherAttemptsAndTheRefusalSaysSo) {
  // One check per 5 seconds after the five free ones, so that the five
  // failures below fall within the burst however slowly they are answered.
  Server server(J(R"({"loginRetryMilliseconds":5000})"));
  std::string admin = server.login(kAdmin, kAdminPassword);
  ASSERT_EQ(server.post("/useradd", J(R"({"userId":"bob","password":"pw","userName":"Bob","access":{}})"), admin)
                .status, 200);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(server.login(kAdmin, "guess" + std::to_string(i)).empty());
  // The right password is not even looked at until the pause has passed,
  // and the answer says that it was not looked at, and for how long.
  Response early = server.post("/login", J(R"({"userId":"admin","password":"tulvo"})"));
  EXPECT_EQ(early.status, 200);
  EXPECT_FALSE(early.json().get("ok").asBool());
  EXPECT_EQ(early.json().get("message").asText(), "Too many failed logons, try again later");
  // Retry-After is read as whole seconds and must lie within the configured 5-second pause.
  int retry = std::atoi(early.header("Retry-After").c_str());
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 5);
  // Another user's correct login is held back too, so the pause applies to the address rather than
  // to one id.
  EXPECT_TRUE(server.login("bob", "pw").empty()) << "the address is held back as well";
  // A pause, not a lock: once it has passed, the right password gets in.
  std::this_thread::sleep_for(std::chrono::milliseconds(retry * 1000 + 100));
  EXPECT_FALSE(server.login(kAdmin, kAdminPassword).empty());
}

// The current-user answer carries the environment but no password field, with keys in a fixed
// order.
TEST(Users, TheCurrentUserComesWithTheirEnvironmentAndNoPassword) {
  Installation s;
  Response r = s.asAdmin("/usergetcurrent");
  ASSERT_EQ(r.status, 200) << r.body;
  Value v = r.json();
  EXPECT_EQ(keysOf(v), "ok,data,env,now");
  EXPECT_EQ(keysOf(v.get("data")), "_recordNo,_isDeleted,userId,userName,currentEnv,currentLang,access");
  EXPECT_EQ(v.get("data").get("userId").asText(), "admin");
  // The administrator names no environment: the first one stands in.
  EXPECT_EQ(v.get("env").get("envName").asText(), "default");
}

// Updating oneself changes userName and currentLang, while password, userId and access in the body
// are ignored. The access right shows " " afterwards, not the requested "N". A body that is not an
// object is refused.
TEST(Users, UpdatingOneselfChangesNamesButNeverIdPasswordOrRights) {
  Installation s;
  Response r = s.asAdmin("/userupdatecurrent",
                         R"({"userName":"Boss","currentLang":"zh","password":"hijack","userId":"root",)"
                         R"("access":{"users":"N"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value user = r.json().get("data");
  EXPECT_EQ(user.get("userName").asText(), "Boss");
  EXPECT_EQ(user.get("currentLang").asText(), "zh");
  EXPECT_EQ(user.get("userId").asText(), "admin");
  EXPECT_EQ(user.get("access").get("users").asText(), " ");
  EXPECT_FALSE(s.server.login(kAdmin, kAdminPassword).empty());
  EXPECT_TRUE(s.server.login(kAdmin, "hijack").empty());
  // A JSON array instead of an object answers the invalid-request document.
  EXPECT_EQ(s.asAdmin("/userupdatecurrent", "[1]").body, kInvalidRequest);
}

// Refused cases: an id of eleven characters, an empty, missing, space-led or blank id, a missing
// or empty password, an access value other than a single letter, an access that is not a map, and
// an existing id in another letter case.
TEST(Users, AddingRefusesBadIdsAndIdsThatExistInAnyLetterCase) {
  Installation s;
  struct Case {
    std::string body, expected;
  } cases[] = {
      {R"({"userId":"elevenchars","password":"pw"})", kInvalidRequest},
      {R"({"userId":"","password":"pw"})", kInvalidRequest},
      {R"({"password":"pw"})", kInvalidRequest},
      {R"({"userId":"bob","password":""})", kInvalidRequest},
      {R"({"userId":"bob"})", kInvalidRequest},
      {R"({"userId":" bob","password":"pw"})", kInvalidRequest},
      {R"({"userId":"   ","password":"pw"})", kInvalidRequest},
      {R"({"userId":"bob","password":"pw","access":{"users":"YES"}})", kInvalidRequest},
      {R"({"userId":"bob","password":"pw","access":"YYN"})", kInvalidRequest},
      {R"({"userId":"ADMIN","password":"pw"})", kAlreadyExists},
      {R"({"userId":"Admin","password":"pw"})", kAlreadyExists},
  };
  for (const Case& c : cases) {
    Response r = s.asAdmin("/useradd", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.expected) << c.body;
  }
  // Only the administrator is listed afterwards, so none of the refused requests added a user.
  EXPECT_EQ(idsOf(s.asAdmin("/userlist")), "admin") << "no refused request added a user";
}

// The stored id keeps the case it was sent in ("Bob"). Rights not given are filled with " ", and
// the record number after the administrator's is 2. Lookups ignore case, but an id that merely
// starts with a stored one is not found.
TEST(Users, AnAddedUserIsAnsweredStoredAndCanLogIn) {
  Installation s;
  Response r = s.asAdmin("/useradd", R"({"userId":"Bob","password":"pw","userName":"Bob Smith",)"
                                     R"("currentLang":"en","access":{"users":"Y","db":"N"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value v = r.json();
  EXPECT_EQ(keysOf(v), "ok,data,now");
  EXPECT_EQ(process::jsonEncode(v.get("data")),
            R"({"_recordNo":2,"_isDeleted":false,"userId":"Bob","userName":"Bob Smith","currentEnv":"",)"
            R"("currentLang":"en","access":{"users":"Y","env":" ","db":"N","tx":" ","report":" ",)"
            R"("import":" ","backup":" ","restore":" ","clearData":" "}})");
  Response got = s.asAdmin("/userget", R"({"userId":"BOB"})");
  // The stored record must encode exactly as the add answer did.
  EXPECT_EQ(process::jsonEncode(got.json().get("data")), process::jsonEncode(v.get("data")));
  EXPECT_FALSE(s.server.login("bob", "pw").empty());
  EXPECT_EQ(s.asAdmin("/userget", R"({"userId":"nobody"})").body, kNotFound);
  EXPECT_EQ(s.asAdmin("/userget", R"({"userId":"BOBX"})").body, kNotFound);
}

// An empty password keeps the stored one, and the given rights are stored. A body without password
// or without access is refused and leaves the name unchanged. An unknown id answers not found.
TEST(Users, UpdateWithAnEmptyPasswordKeepsTheStoredOne) {
  Installation s;
  s.addUser("bob", "Bob");
  Response keep = s.asAdmin("/userupdate", R"({"userId":"bob","password":"","userName":"Robert",)"
                                           R"("access":{"env":"N"}})");
  ASSERT_EQ(keep.status, 200) << keep.body;
  EXPECT_EQ(keysOf(keep.json()), "ok,data,env,now");
  EXPECT_EQ(keep.json().get("data").get("userName").asText(), "Robert");
  EXPECT_EQ(keep.json().get("data").get("access").get("env").asText(), "N");
  EXPECT_FALSE(s.server.login("bob", "pw").empty());

  // The id is matched case-insensitively and the new password replaces the old.
  ASSERT_EQ(s.asAdmin("/userupdate", R"({"userId":"BOB","password":"new","access":{}})").status, 200);
  EXPECT_TRUE(s.server.login("bob", "pw").empty());
  EXPECT_FALSE(s.server.login("bob", "new").empty());

  // Without "password" or "access" nothing is written.
  for (const char* body : {R"({"userId":"bob","userName":"X","access":{}})",
                           R"({"userId":"bob","userName":"X","password":""})"}) {
    EXPECT_EQ(s.asAdmin("/userupdate", body).status, 400) << body;
  }
  EXPECT_EQ(s.asAdmin("/userget", R"({"userId":"bob"})").json().get("data").get("userName").asText(), "Robert");
  EXPECT_EQ(s.asAdmin("/userupdate", R"({"userId":"ghost","password":"","access":{}})").body, kNotFound);
}

// Refused: a confirmation that differs, a wrong old password and a missing confirmation. An
// unknown id answers not found; the last case changes the administrator's password with the id in
// capitals.
TEST(Users, PasswordChangeNeedsTheOldPasswordAndAMatchingConfirmation) {
  Installation s;
  struct Case {
    std::string body, expected;  // expected "" : accepted
  } cases[] = {
      {R"({"userId":"admin","oldPassword":"tulvo","password":"a","confirm":"b"})", kInvalidRequest},
      {R"({"userId":"admin","oldPassword":"wrong","password":"a","confirm":"a"})", kInvalidRequest},
      {R"({"userId":"admin","oldPassword":"tulvo","password":"a"})", kInvalidRequest},
      {R"({"userId":"ghost","oldPassword":"tulvo","password":"a","confirm":"a"})", kNotFound},
      {R"({"userId":"ADMIN","oldPassword":"tulvo","password":"secret2","confirm":"secret2"})", ""},
  };
  for (const Case& c : cases) {
    Response r = s.asAdmin("/userupdatepassword", c.body);
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, 200) << c.body << ": " << r.body;
      // A successful change answers only ok and now.
      EXPECT_EQ(keysOf(r.json()), "ok,now");
    } else {
      EXPECT_EQ(r.body, c.expected) << c.body;
    }
  }
  // After the change the old administrator password no longer works and the new one does.
  EXPECT_TRUE(s.server.login(kAdmin, kAdminPassword).empty());
  EXPECT_FALSE(s.server.login(kAdmin, "secret2").empty());
}

// Deleting oneself is refused in either letter case. A deleted user can no longer log in, and
// their token no longer identifies anybody. Adding the same id again creates a new record whose
// number follows the old one.
TEST(Users, NobodyDeletesThemselvesAndADeletedIdCanBeAddedAgain) {
  Installation s;
  s.addUser("bob", "Bob");
  std::string bob = s.server.login("bob", "pw");
  ASSERT_FALSE(bob.empty());
  EXPECT_EQ(s.asAdmin("/userdelete", R"({"userId":"admin"})").body, kInvalidRequest);
  EXPECT_EQ(s.asAdmin("/userdelete", R"({"userId":"ADMIN"})").body, kInvalidRequest);
  EXPECT_EQ(s.asAdmin("/userdelete", R"({"userId":"ghost"})").body, kNotFound);

  Response del = s.asAdmin("/userdelete", R"({"userId":"BOB"})");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(keysOf(del.json()), "ok,userId,now");
  // The answer echoes the id as it was sent, not as stored.
  EXPECT_EQ(del.json().get("userId").asText(), "BOB");
  EXPECT_EQ(s.asAdmin("/userget", R"({"userId":"bob"})").body, kNotFound);
  EXPECT_TRUE(s.server.login("bob", "pw").empty());
  // The deleted user's token no longer identifies anybody.
  EXPECT_EQ(s.call("/usergetcurrent", "", bob).body, kSessionError);
  EXPECT_EQ(s.call("/tasklist", "", bob).body, kSessionError);

  Response again = s.asAdmin("/useradd", R"({"userId":"bob","password":"pw2"})");
  ASSERT_EQ(again.status, 200) << again.body;
  // The administrator holds record 1 and the deleted bob keeps 2, so the new bob gets 3.
  EXPECT_EQ(again.json().get("data").get("_recordNo").asInt(), 3);
  EXPECT_FALSE(s.server.login("bob", "pw2").empty());
  // The new bob is another user: the old bob's token stays refused.
  EXPECT_EQ(s.call("/usergetcurrent", "", bob).body, kSessionError);
}

// The list can be walked forward or backward by record number or by id, with a limit, filters and
// an option to include deleted records.
TEST(Users, TheListWalksByRecordNumberOrIdBothWaysWithLimitFiltersAndDeletedRecords) {
  Installation s;
  // Records 2..5; index order is ADMIN, ANN, CAROL, DAVE, ED.
  s.addUser("carol", "Carol Banner");
  s.addUser("dave", "Dave");
  s.addUser("ann", "Anne");
  s.addUser("ed", "Ed Mangan");
  struct Case {
    std::string body, ids;
  } cases[] = {
      {"", "admin,ann,carol,dave,ed"},
      {"{}", "admin,ann,carol,dave,ed"},
      {R"({"limit":2})", "admin,ann"},
      {R"({"backward":true,"limit":2})", "dave,ed"},
      {R"({"backward":true})", "admin,ann,carol,dave,ed"},
      {R"({"by":"_recordNo","start":"3"})", "dave,ed"},
      {R"({"by":"_recordNo","start":3,"backward":true})", "admin,ann,carol,dave"},
      {R"({"by":"_recordNo","start":"4","limit":2})", "ann,carol"},
      {R"({"by":"_recordNo","start":"99"})", ""},
      {R"({"by":"userId","start":"carol"})", "carol,dave,ed"},
      {R"({"by":"userId","start":"CAROL","backward":true})", "admin,ann,carol"},
      {R"({"by":"userId","start":"car"})", ""},
      {R"({"by":"userId","start":"","backward":true,"limit":1})", "ed"},
      {R"({"filters":{"userName":"an"}})", "carol,ed"},
      {R"({"filters":{"userName":"An"}})", "ann"},
      {R"({"filters":{"userId":"a"}})", "admin,ann,carol,dave"},
      {R"({"filters":{"userId":"A"}})", ""},
      {R"({"filters":{"userId":"a","userName":"an"}})", "carol"},
  };
  for (const Case& c : cases) {
    Response r = s.asAdmin("/userlist", c.body);
    ASSERT_EQ(r.status, 200) << c.body << ": " << r.body;
    EXPECT_EQ(keysOf(r.json()), "count,data,now") << c.body;
    EXPECT_EQ(idsOf(r), c.ids) << c.body;
    // The count is derived from the ids: no id gives 0; otherwise the number of commas plus one,
    // e.g. "dave,ed" gives 2.
    std::string ids = idsOf(r);
    int64_t n = ids.empty() ? 0 : std::count(ids.begin(), ids.end(), ',') + 1;
    EXPECT_EQ(r.json().get("count").asInt(), n) << c.body;
  }

  // A deleted user drops out of normal lists but stays listed with includesDeleted, marked as
  // deleted.
  ASSERT_EQ(s.asAdmin("/userdelete", R"({"userId":"dave"})").status, 200);
  EXPECT_EQ(idsOf(s.asAdmin("/userlist", "{}")), "admin,ann,carol,ed");
  EXPECT_EQ(idsOf(s.asAdmin("/userlist", R"({"by":"_recordNo","start":"3"})")), "ed");
  Response all = s.asAdmin("/userlist", R"({"includesDeleted":true})");
  EXPECT_EQ(idsOf(all), "admin,ann,carol,dave,ed");
  // Index 3 is dave, the deleted one; index 2 is carol, still active.
  EXPECT_TRUE(all.json().get("data").asList()[3].get("_isDeleted").asBool());
  EXPECT_FALSE(all.json().get("data").asList()[2].get("_isDeleted").asBool());
  // The switch is the request's own: the next list hides deleted users again.
  EXPECT_EQ(idsOf(s.asAdmin("/userlist")), "admin,ann,carol,ed");
}

// A user added without rights gets "N" for users, restore and clearData and " " for the rest. Such
// a user is refused administrative user requests but still gets their own record.
TEST(AccessRights, AUserAddedWithoutAccessGetsNoAdministrativeRight) {
  Installation s;
  Response r = s.asAdmin("/useradd", R"({"userId":"clerk","password":"pw"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(process::jsonEncode(r.json().get("data").get("access")),
            R"({"users":"N","env":" ","db":" ","tx":" ","report":" ","import":" ","backup":" ","restore":"N",)"
            R"("clearData":"N"})");
  std::string clerk = s.server.login("clerk", "pw");
  EXPECT_EQ(s.call("/useradd", R"({"userId":"mole","password":"pw"})", clerk).body, kAccessDenied);
  EXPECT_EQ(s.call("/userupdate", R"({"userId":"admin","password":"x","access":{}})", clerk).body, kAccessDenied);
  EXPECT_EQ(s.call("/usergetcurrent", "", clerk).status, 200);
}

// With users "N" the clerk is refused every user request, even reading their own record through
// userget. The clerk can still read and update the current record and change their own password,
// here given with a differently cased id. The helper's lowercase "y" grants the list.
TEST(AccessRights, ADeniedRightRefusesItsFamilyButLeavesOnesOwnRecordAlone) {
  Installation s;
  s.addUser("clerk", "Clerk", R"({"users":"N","env":"Y"})");
  s.addUser("helper", "Helper", R"({"users":"y"})");
  std::string clerk = s.server.login("clerk", "pw");
  std::string helper = s.server.login("helper", "pw");
  ASSERT_FALSE(clerk.empty());
  struct Case {
    std::string token_of, path, body, expected;  // expected "" : served
  } cases[] = {
      {"clerk", "/useradd", R"({"userId":"x","password":"pw"})", kAccessDenied},
      {"clerk", "/userlist", "{}", kAccessDenied},
      {"clerk", "/userget", R"({"userId":"clerk"})", kAccessDenied},
      {"clerk", "/userupdate", R"({"userId":"clerk","password":"","access":{}})", kAccessDenied},
      {"clerk", "/userdelete", R"({"userId":"helper"})", kAccessDenied},
      {"clerk", "/userupdatepassword", R"({"userId":"admin","oldPassword":"tulvo","password":"a","confirm":"a"})",
       kAccessDenied},
      {"clerk", "/usergetcurrent", "", ""},
      {"clerk", "/userupdatecurrent", R"({"userName":"Clerk Two"})", ""},
      {"clerk", "/userupdatepassword", R"({"userId":"Clerk","oldPassword":"pw","password":"p2","confirm":"p2"})",
       ""},
      {"helper", "/userlist", "{}", ""},
  };
  for (const Case& c : cases) {
    // token_of chooses which of the two logged-in users sends the request.
    Response r = s.call(c.path, c.body, c.token_of == "clerk" ? clerk : helper);
    if (c.expected.empty())
      EXPECT_EQ(r.status, 200) << c.path << " " << c.body << ": " << r.body;
    else
      EXPECT_EQ(r.body, c.expected) << c.path << " " << c.body;
  }
  // Nothing the clerk was refused took effect: the list is unchanged and the administrator's
  // password still works.
  EXPECT_EQ(idsOf(s.asAdmin("/userlist")), "admin,clerk,helper") << "the refused requests changed nothing";
  EXPECT_FALSE(s.server.login(kAdmin, kAdminPassword).empty());
}

}  // namespace
