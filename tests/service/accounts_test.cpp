// Accounts and avatars: the checks of login, sign-up and logout, each reply
// branch, and the avatar map with its no-avatar list and default picture.
#include <chrono>
#include <thread>

#include "service/accounts.h"
#include "service/fixture.h"
#include "service/transport.h"

namespace tarvex::test {
namespace {

// Drives the account and avatar routines against a scripted transport. A test brings the client up
// with start(), which leaves it not ready, or with make_ready(), calls a routine, compares the
// requests sent, hands back a reply and then checks the status, the error pair and the client's
// state. posts() and the expect helpers take the requests seen so far, so a later check sees what
// was sent after them. The avatar tests also load a picture, which takes further frames to arrive.
const std::string login_url = base + "api_account_login.php";
const std::string signup_url = base + "api_account_signup.php";
const std::string logout_url = base + "api_account_logout.php";
const std::string ach_url = base + "api_get_achievements.php";
const std::string profile_url = base + "api_get_profile.php";

using Accounts = ServiceTest;

TEST_F(Accounts, LoginChecksInOrderAndPostNothingWhenOneFails) {
  struct Case {
    const char* name;
    bool ready;
    bool logged_in;
    const char* user;
    const char* password;
    std::pair<int, int> pair;
    // The test presets the status to 9, so -1 means that the 9 must survive the call. Of these
    // rows the missing password alone writes a status, 4.
    int status;  // -1: unchanged
  };
  const Case cases[] = {
      {"not ready", false, false, "bob", "pw", {1, 4}, -1},
      {"name with a space", true, false, "bo b", "pw", {3, 3}, -1},
      // The name is tested before the password.
      {"name with an underscore, no password", true, false, "bo_b", "", {3, 3}, -1},
      {"no password", true, false, "bob", "", {3, 4}, 4},
      {"already logged in", true, true, "bob", "pw", {3, 7}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ready) {
      make_ready();
      if (c.logged_in) log_in("ann", "c0");
    } else {
      start();
    }
    // Bringing the client up may itself touch the pair. Clearing it here makes the pair read below
    // the work of this one login call.
    Tarvex_Error_Clear();
    state().system_status = 9;
    Tarvex_Account_Login(c.user, c.password);
    EXPECT_EQ(pair(), c.pair);
    EXPECT_EQ(state().system_status, c.status == -1 ? 9 : c.status);
    expect_no_posts();
  }
}

TEST_F(Accounts, LoginPostsTheNameUnchangedAndThePasswordEncoded) {
  make_ready();
  Tarvex_Account_Login("Bob1", "p&ss=1 %");
  // In the password "&" becomes %26, "=" %3D, the space "+" and "%" %25; a raw "&" would end the
  // form field early. The name keeps its capital here, although it is stored in lower case after
  // the reply.
  expect_posts({{login_url, {{"token", token}, {"user", "Bob1"}, {"password", "p%26ss%3D1+%25"}}}});
  // An empty name is the service's to refuse.
  Tarvex_Account_Login("", "pw");
  expect_posts({{login_url, {{"token", token}, {"user", ""}, {"password", "pw"}}}});
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Accounts, LoginReplies) {
  struct Case {
    const char* reply;
    int status;
    std::pair<int, int> pair;
    std::string user, checksum;
    bool follow_ups;
  };
  const Case cases[] = {
      {"-1", 9, {1, -1}, "", "old", false},
      // A transfer without an answer is no login.
      {"", 9, {1, -1}, "", "old", false},
      {"0", 4, {3, 4}, "", "old", false},
      {"2", 2, {3, 1}, "", "old", false},
      {"Bob1|||a1b2", 1, {0, 0}, "bob1", "a1b2", true},
      // Only the name followed by "|||" is taken out of the checksum.
      {"ann|||x|y|||z", 1, {0, 0}, "ann", "x|y|||z", true},
      // Without a separator nobody is logged in and the reply is the checksum.
      {"k3y", 1, {0, 0}, "", "k3y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    make_ready();
    state().checksum = "old";
    state().system_status = 9;
    // Both maps are seeded so that the two outcomes can be told apart: an accepted login empties
    // them, a refused one leaves the entry in place.
    state().achievement_game.add("ach1", "One");
    state().achievement_user.add("ach1", "got");
    Tarvex_Account_Login("Bob1", "pw");
    // Takes the login request itself off the list, so that the checks below see just the follow-up
    // requests.
    posts();
    reply("api_account_login.php", c.reply);
    EXPECT_EQ(Tarvex_Status(), Value(c.status));
    EXPECT_EQ(pair(), c.pair);
    EXPECT_EQ(Tarvex_Account_Username(), Value(c.user));
    EXPECT_EQ(state().checksum, c.checksum);
    if (c.follow_ups) {
      EXPECT_EQ(state().achievement_game.size(), 0u);
      EXPECT_EQ(state().achievement_user.size(), 0u);
      // An accepted login asks for the achievements and then the profile, with the name in lower
      // case. The checksum is encoded because it may hold "|", as in "x|y|||z".
      expect_posts({{ach_url, {{"token", token}, {"user", c.user}}},
                    {profile_url, {{"token", token}, {"user", c.user}, {"checksum", form_encode(c.checksum)}}}});
    } else {
      EXPECT_EQ(state().achievement_user.size(), 1u);
      expect_no_posts();
    }
    // Just the reply "2" prints this message. The rows after it expect 0 again, so each
    // make_ready() must leave no message from the case before.
    EXPECT_EQ(count_message("TarvexAPI: ERROR: Username or password is incorrect."), c.status == 2 ? 1 : 0);
  }
}

TEST_F(Accounts, LoginReplySplit) {
  // The name is the text before the first "|||". In "a|||a|||b" the name is "a" and "a|||" is
  // taken out both times, which leaves "b". Two bars are no separator, so "bob||c" is all
  // checksum.
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"bob|||c", {"bob", "c"}}, {"|||c", {"", "c"}}, {"c", {"", "c"}},           {"bob|||", {"bob", ""}},
      {"a|||a|||b", {"a", "b"}}, {"", {"", ""}},      {"bob||c", {"", "bob||c"}},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(split_login_reply(text), want) << text;
}

TEST_F(Accounts, SignUpChecksInOrder) {
  struct Case {
    const char* name;
    std::string user;
    const char* password;
    std::pair<int, int> pair;
    int status;  // -1: posted
  };
  // The rows pin the order: letters and digits first, then the empty password, then the length.
  // "ab" without a password therefore gives (3, 4) and not (3, 5). Lengths 3 and 24 are both still
  // accepted.
  const Case cases[] = {
      {"two letters", "ab", "pw", {3, 5}, 5},
      {"three letters", "abc", "pw", {0, 0}, -1},
      {"24 letters", std::string(24, 'a'), "pw", {0, 0}, -1},
      {"25 letters", std::string(25, 'a'), "pw", {3, 5}, 5},
      {"underscore before the empty password", "bo_b", "", {3, 3}, 8},
      {"empty password before the length", "ab", "", {3, 4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_ready();
    Tarvex_Error_Clear();
    Tarvex_Account_SignUp(c.user, c.password, "", "", "", "");
    EXPECT_EQ(pair(), c.pair);
    if (c.status == -1) {
      // Posting does not touch the status; it stays at the 0 of a ready client until the reply
      // comes.
      EXPECT_EQ(Tarvex_Status(), Value(0));
      EXPECT_EQ(posts().size(), 1u);
    } else {
      EXPECT_EQ(Tarvex_Status(), Value(c.status));
      expect_no_posts();
    }
  }
  // Valid values on a client that is not ready: the readiness check alone must stop the post.
  start();
  Tarvex_Account_SignUp("abc", "pw", "", "", "", "");
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  expect_no_posts();
}

TEST_F(Accounts, SignUpPostsSixValuesAndIsPostedWhileLoggedIn) {
  make_ready();
  log_in("ann", "c0");
  Tarvex_Account_SignUp("Carl", "s3cret", "Carl Ann", "O'Neil", "c@x.org", "http://x.org/?a=1&b");
  expect_posts({{signup_url,
                 {{"token", token},
                  {"user", "Carl"},
                  {"password", "s3cret"},
                  {"firstname", "Carl+Ann"},
                  {"lastname", "O%27Neil"},
                  {"email", "c%40x.org"},
                  {"website", "http%3A%2F%2Fx.org%2F%3Fa%3D1%26b"}}}});
  // Signing up does not log the new user in.
  reply("api_account_signup.php", "1");
  EXPECT_EQ(Tarvex_Account_Username(), Value("ann"));
}

TEST_F(Accounts, SignUpReplies) {
  struct Case {
    const char* reply;
    int status;
    std::pair<int, int> pair;
  };
  // The reply's number is not the status: "2" gives status 6 and "1" gives 7. A server error, and
  // a number without a meaning here such as "3", both leave the preset 9, but just the error sets
  // the pair.
  const Case cases[] = {{"-1", 9, {1, -1}}, {"0", 4, {3, 4}}, {"2", 6, {3, 6}}, {"1", 7, {0, 0}}, {"3", 9, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    make_ready();
    state().system_status = 9;
    Tarvex_Account_SignUp("abc", "pw", "", "", "", "");
    posts();
    reply("api_account_signup.php", c.reply);
    EXPECT_EQ(Tarvex_Status(), Value(c.status));
    EXPECT_EQ(pair(), c.pair);
    expect_no_posts();
  }
}

TEST_F(Accounts, LogoutSendsTheChecksumAndKeepsWhatTheUserLeft) {
  start();
  Tarvex_Account_Logout();
  EXPECT_EQ(pair(), std::make_pair(1, 4));
  expect_no_posts();

  make_ready();
  // Ready, but nobody is logged in: the call does nothing.
  Tarvex_Account_Logout();
  expect_no_posts();

  log_in("Ann", "c+1");
  state().achievement_user.add("ach3", "got");
  touch("tarvex_user.ini");
  Tarvex_Account_Logout();
  // The "+" of the checksum must go out as %2B, since a bare "+" in a form body is read as a
  // space.
  expect_posts({{logout_url, {{"token", token}, {"user", "ann"}, {"checksum", "c%2B1"}}}});
  EXPECT_EQ(Tarvex_Account_LoggedIn(), Value(0));
  // Logging out ends the login but does not wipe its data: the checksum, the achievement marks and
  // the user's INI file all stay.
  EXPECT_EQ(state().checksum, "c+1");
  EXPECT_EQ(Tarvex_Ach_Has(3), Value(1));
  EXPECT_TRUE(exists("tarvex_user.ini"));
}

TEST_F(Accounts, AvatarOfAUserWithoutOne) {
  make_ready();
  Value def = state().default_avatar;
  EXPECT_EQ(Tarvex_Avatar(""), Value(0));
  EXPECT_NE(def, Value(0));  // the default picture is told from "no picture"
  expect_no_posts();

  EXPECT_EQ(Tarvex_Avatar("Ann"), def);
  // Nothing marks a check as pending: a second call asks again.
  EXPECT_EQ(Tarvex_Avatar("ann"), def);
  const Expected check{base + "api_check_avatar.php?user=ann", {{"user", "ann"}}};
  expect_posts({check, check});
  // Both open checks are answered, and each answer adds its own entry. The list is not kept free
  // of duplicates, hence size 2 for one user.
  reply("api_check_avatar.php", "0");
  reply("api_check_avatar.php", "0");
  ASSERT_EQ(state().noavatar_array.size(), 2u);
  EXPECT_EQ(state().noavatar_array[0], Value("ann"));
  // A listed name gets the default picture without a new check, and the lookup ignores case.
  EXPECT_EQ(Tarvex_Avatar("ANN"), def);
  expect_no_posts();

  std::string long_name(24, 'z');
  Tarvex_Avatar(long_name);
  reply("api_check_avatar.php", "0");
  EXPECT_EQ(state().noavatar_array.back(), Value(long_name));
  // Needs no readiness and sets no error pair.
  EXPECT_EQ(pair(), std::make_pair(0, 0));
}

TEST_F(Accounts, AvatarLoadedFromTheNameTheServiceGives) {
  start();  // not ready: the avatar needs no readiness
  Value def = state().default_avatar;
  EXPECT_EQ(Tarvex_Avatar("Bob"), def);
  posts();
  reply("api_check_avatar.php", "Bob");
  auto loads = wire->take();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].method, hp::HttpRequest::Method::get);
  // The picture's address uses the name just as the reply spells it, "Bob", while the map's key is
  // the lower-case "bob".
  EXPECT_EQ(loads[0].url, avatars + "Bob.png");
  ASSERT_TRUE(state().avatar_array.has("bob"));
  // Until the picture exists the default stands in; no new check goes out.
  EXPECT_EQ(Tarvex_Avatar("bob"), def);
  expect_no_posts();
  ASSERT_TRUE(wire->reply("av/Bob.png", png(4, 4)));
  // The picture is decoded off the frame thread and delivered at a later frame.
  auto handle = static_cast<hp::ImageHandle>(state().avatar_array.get("bob").number());
  // Each turn runs a frame and gives the decoder a millisecond. The limit of 2000 turns keeps a
  // lost picture from hanging the test; the checks after the loop then fail.
  for (int i = 0; i < 2000 && !http->image_exists(handle); ++i) {
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Tarvex_Avatar("BOB"), state().avatar_array.get("bob"));
  EXPECT_NE(Tarvex_Avatar("bob"), def);
}

TEST_F(Accounts, AvatarReplyThatIsNoUserNameIsNoAvatar) {
  make_ready();
  // The reply becomes part of the picture's address, so anything but 1 to 24 letters and digits
  // counts as no avatar. The last text has 25 letters.
  for (const char* text : {"-1", "../../admin", "a b", "", "bob.png?x=1", "abcdefghijklmnopqrstuvwxy"}) {
    SCOPED_TRACE(text);
    // Without this, "eve" would still be listed from the previous text and no check would go out
    // to reply to.
    state().noavatar_array.clear();
    Tarvex_Avatar("eve");
    posts();
    reply("api_check_avatar.php", text);
    EXPECT_TRUE(wire->take().empty()) << "no picture is loaded";
    ASSERT_EQ(state().noavatar_array.size(), 1u);
    EXPECT_EQ(state().noavatar_array[0], Value("eve"));
  }
}

TEST_F(Accounts, AvatarNameFromTheUrlIsDecoded) {
  make_ready();
  // A reply to a check the client did not make this way still files the
  // name as the URL gives it.
  hp::HttpReply r{base + "api_check_avatar.php?user=a%26b+c", "0", 200, true};
  // The reply goes straight to the agent, so the user can come from nowhere but the URL: %26 turns
  // into "&" and "+" into a space.
  agent()->on_http(r);
  ASSERT_EQ(state().noavatar_array.size(), 1u);
  EXPECT_EQ(state().noavatar_array[0], Value("a&b c"));
}

}  // namespace
}  // namespace tarvex::test
