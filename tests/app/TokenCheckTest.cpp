// The daemon's token check: the bearer token taken from an Authorization header, its SHA-256
// matched with the configured digests, and each role's rights over the route classes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/ServeConfig.h"
#include "app/TokenCheck.h"

namespace {

using tool::RouteClass;
using tool::ServeToken;
using tool::TokenCheck;
using tool::TokenRole;
using tool::TokenVerdict;

// printf %s <token> | sha256sum
constexpr char kSecretDigest[] = "2bb1b87d13acad6621975845e70f331de99e587ba9d7a8235e210fccde5a0411";
// The configuration holds digests only, while the tests send the plain viewer-token, station-token
// and admin-token. Changing a token on one side alone turns the expected 200 into 401.
constexpr char kViewerDigest[] = "d036bd6d01a1cae081d39a2f8dab751dc042de814fd60df31fcb553170950f29";
constexpr char kStationDigest[] =
    "73a3b24add0364d0f5ae729e5a46aacee2060227c96fcea6f61c560923224019";
constexpr char kAdminDigest[] = "10a4c7c9fc5206d6f36dc6944a81bb6f4a3cb0e25014ae3b12e6c3e52712292a";

// Each entry's name differs from its role, so a test that compares the decision's name knows that
// it came from the matched entry.
std::vector<ServeToken> Tokens() {
  return {{"desk", kViewerDigest, TokenRole::kViewer},
          {"centre", kStationDigest, TokenRole::kStation},
          {"panel", kAdminDigest, TokenRole::kAdmin}};
}

TEST(TokenCheckTest, TheBearerTokenOfAnAuthorizationValue) {
  // The limit is inclusive: a token of exactly kMostTokenBytes is taken, and one byte more is
  // refused.
  const std::string longest(tool::kMostTokenBytes, 'a');
  struct Case {
    const char* what;
    std::string authorization;
    std::optional<std::string> token;
  };
  // The scheme matches in any letter case and must be followed by at least one space. Spaces
  // around the value and a trailing tab are dropped, but a tab does not serve as the separator.
  // Inside the token a space, a control character or a non-ASCII byte refuses the whole value; it
  // is not cut short there.
  const Case cases[] = {
      {"missing", "", std::nullopt},
      {"only spaces", "   ", std::nullopt},
      {"wrong scheme", "Basic dXNlcjpwYXNz", std::nullopt},
      {"scheme run into the token", "Bearerviewer-token", std::nullopt},
      {"a longer scheme", "Bearers viewer-token", std::nullopt},
      {"the scheme alone", "Bearer", std::nullopt},
      {"empty token", "Bearer ", std::nullopt},
      {"empty token after spaces", "Bearer    ", std::nullopt},
      {"a tab for the space", "Bearer\tviewer-token", std::nullopt},
      {"a space inside the token", "Bearer viewer token", std::nullopt},
      {"a control character inside", "Bearer viewer\x01token", std::nullopt},
      {"a byte beyond ASCII", "Bearer viewer\xc3\xa9", std::nullopt},
      {"over-long token", "Bearer " + longest + "a", std::nullopt},
      {"the longest token", "Bearer " + longest, longest},
      {"plain", "Bearer viewer-token", "viewer-token"},
      {"lower-case scheme", "bearer viewer-token", "viewer-token"},
      {"upper-case scheme", "BEARER viewer-token", "viewer-token"},
      {"extra spaces between", "Bearer   viewer-token", "viewer-token"},
      {"spaces around the value", "  Bearer viewer-token \t", "viewer-token"},
      {"base64 padding", "Bearer dG9rZW4+/w==", "dG9rZW4+/w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string_view> token = tool::BearerToken(c.authorization);
    // An assertion, because the lines below dereference both optionals and need them to agree
    // first.
    ASSERT_EQ(token.has_value(), c.token.has_value());
    if (token) {
      EXPECT_EQ(*token, *c.token);
    }
  }
}

TEST(TokenCheckTest, AnAuthorizationValueIsAllowedOnlyWithAKnownToken) {
  const TokenCheck check(Tokens());
  struct Case {
    const char* what;
    std::string authorization;
    RouteClass route;
    int status;
    // The name is expected for a known token even when its role is refused with 403; with 401
    // nobody was recognised, so it is empty.
    std::string name;
  };
  // A token must match whole and in its own letter case: a prefix fails, and so does the digest
  // itself, since what the client sends is hashed before it is compared.
  const Case cases[] = {
      {"missing", "", RouteClass::kView, 401, ""},
      {"wrong scheme", "Basic viewer-token", RouteClass::kView, 401, ""},
      {"empty token", "Bearer ", RouteClass::kView, 401, ""},
      {"unknown token", "Bearer someone-else", RouteClass::kView, 401, ""},
      {"a known token's prefix", "Bearer viewer", RouteClass::kView, 401, ""},
      {"a known token in another case", "Bearer VIEWER-TOKEN", RouteClass::kView, 401, ""},
      {"the digest given as the token", std::string("Bearer ") + kViewerDigest, RouteClass::kView,
       401, ""},
      {"over-long token", "Bearer " + std::string(tool::kMostTokenBytes + 1, 'v'),
       RouteClass::kView, 401, ""},
      {"viewer", "Bearer viewer-token", RouteClass::kView, 200, "desk"},
      {"viewer, lower-case scheme", "bearer viewer-token", RouteClass::kView, 200, "desk"},
      {"viewer, extra spaces", "Bearer   viewer-token ", RouteClass::kView, 200, "desk"},
      {"station", "Bearer station-token", RouteClass::kSite, 200, "centre"},
      {"admin", "Bearer admin-token", RouteClass::kAdmin, 200, "panel"},
      {"a known token on a route of another role", "Bearer station-token", RouteClass::kView, 403,
       "centre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tool::TokenDecision decision = check.Check(c.authorization, c.route);
    EXPECT_EQ(decision.HttpStatus(), c.status);
    // Ties the verdict to the status in both directions, so that neither can change without the
    // other.
    EXPECT_EQ(decision.verdict == TokenVerdict::kAllowed, c.status == 200);
    EXPECT_EQ(decision.name, c.name);
  }
}

// The token is looked up before the role: an unknown token gets 401 on each route class, while 403
// is kept for a known token whose role does not reach the class.
TEST(TokenCheckTest, EachRoleReachesOnlyItsRouteClasses) {
  const TokenCheck check(Tokens());
  struct Case {
    const char* authorization;
    RouteClass route;
    int status;
  };
  // Station and admin are kept apart; an admin also sees what a viewer sees.
  const Case cases[] = {
      {"Bearer viewer-token", RouteClass::kView, 200},
      {"Bearer viewer-token", RouteClass::kSite, 403},
      {"Bearer viewer-token", RouteClass::kAdmin, 403},
      {"Bearer station-token", RouteClass::kView, 403},
      {"Bearer station-token", RouteClass::kSite, 200},
      {"Bearer station-token", RouteClass::kAdmin, 403},
      {"Bearer admin-token", RouteClass::kView, 200},
      {"Bearer admin-token", RouteClass::kSite, 403},
      {"Bearer admin-token", RouteClass::kAdmin, 200},
      {"Bearer unknown-token", RouteClass::kView, 401},
      {"Bearer unknown-token", RouteClass::kSite, 401},
      {"Bearer unknown-token", RouteClass::kAdmin, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authorization) + " on route class " +
                 std::to_string(static_cast<int>(c.route)));
    EXPECT_EQ(check.Check(c.authorization, c.route).HttpStatus(), c.status);
  }
}

TEST(TokenCheckTest, TheDigestOfAKnownTokenMatchesInEitherCaseOfItsHex) {
  std::string upper = kSecretDigest;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& digest : {std::string(kSecretDigest), upper}) {
    SCOPED_TRACE(digest);
    const TokenCheck check({{"operator", digest, TokenRole::kAdmin}});
    const tool::TokenDecision decision = check.Check("Bearer secret", RouteClass::kAdmin);
    EXPECT_EQ(decision.verdict, TokenVerdict::kAllowed);
    EXPECT_EQ(decision.name, "operator");
    // One character more than the known token must fail, so the match in either case comes from
    // the digest's hex and not from a loose comparison of tokens.
    EXPECT_EQ(check.Check("Bearer secret2", RouteClass::kAdmin).HttpStatus(), 401);
  }
}

// An empty list is a valid configuration that closes the routes; it does not mean that no check is
// wanted.
TEST(TokenCheckTest, WithoutTokensNothingIsAllowed) {
  const TokenCheck check({});
  EXPECT_EQ(check.Check("Bearer secret", RouteClass::kView).HttpStatus(), 401);
}

TEST(TokenCheckTest, ADigestThatIsNotSixtyFourHexDigitsIsRefused) {
  // Besides the value with no digits, these are 63 digits, 65 digits, and 64 characters of which
  // the first is not hex, so both length and alphabet are tested.
  for (const std::string& digest :
       {std::string(""), std::string(kSecretDigest).substr(1), std::string(kSecretDigest) + "0",
        "g" + std::string(kSecretDigest).substr(1)}) {
    SCOPED_TRACE(digest);
    try {
      // The digest is checked in the constructor, so a bad configuration fails at the start and
      // not at the first request.
      TokenCheck check({{"operator", digest, TokenRole::kAdmin}});
      ADD_FAILURE() << "the digest was taken";
    } catch (const tool::AppError& e) {
      EXPECT_EQ(e.cause(), tool::AppError::Cause::kBadValue);
      // The message must carry the entry's name, so that whoever set it up can find the bad one
      // among several.
      EXPECT_NE(std::string(e.what()).find("operator"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
