/*
 * Checks both forms of the fatal dial message and the text of websocket close errors.
 */
#include "tunnel/dial_error.h"

#include <gtest/gtest.h>

#include "tunnel/session.h"

namespace corvish::tunnel {
namespace {

TEST(DialErrorMessage, BothForms) {
  DialFailure refused{Error("websocket: bad handshake"),
                      HandshakeResponse{403, "403 Forbidden", "no such token"}};
  EXPECT_EQ(DialErrorMessage(false, "wss://h/p", refused),
            "websocket: bad handshake: HTTP error: 403 403 Forbidden\n");
  EXPECT_EQ(DialErrorMessage(true, "wss://h/p", refused),
            "websocket: bad handshake: HTTP error: 403 403 Forbidden\nBody:\nno such token");

  DialFailure unreachable{Error("dial tcp h:443: Connection refused"), std::nullopt};
  // Without a response, verbose adds nothing, and the quotes inside the URL come back escaped.
  for (bool verbose : {false, true}) {
    EXPECT_EQ(DialErrorMessage(verbose, "wss://h/\"p\"", unreachable),
              "Dial to \"wss://h/\\\"p\\\"\" fail: dial tcp h:443: Connection refused");
  }
}

TEST(CloseErrorText, NamesKnownCodes) {
  // An empty reason leaves no trailing colon.
  EXPECT_EQ(CloseError(1001, "").Text(), "websocket: close 1001 (going away)");
  EXPECT_EQ(CloseError(1006, "unexpected EOF").Text(),
            "websocket: close 1006 (abnormal closure): unexpected EOF");
  // A code with no known name gets no parenthesised name, only the reason after it.
  EXPECT_EQ(CloseError(4000, "bye").Text(), "websocket: close 4000: bye");
}

}  // namespace
}  // namespace corvish::tunnel
