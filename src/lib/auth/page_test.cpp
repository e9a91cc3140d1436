/*
 * Checks the page texts and their defaults, the exact page and response bytes, and write_all with
 * partial writes and with a closed peer.
 */
#include "lib/auth/page.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "lib/auth/socket.hpp"

namespace skivra::auth {
namespace {

TEST(ResultPage, DefaultsWhenTextsAreMissingOrBlank) {
  const PageTexts success_default{"Sign-in complete", "Sign-in complete",
                                  "You can close this window and return to the app."};
  const PageTexts failure_default{"Authorization failed", "Authorization was not completed",
                                  "You can close this window and return to the app."};
  EXPECT_EQ(success_texts({}), success_default);
  EXPECT_EQ(failure_texts({}), failure_default);

  // Empty text, ASCII white space and multi-byte sequences from the wide-space table must all fall
  // back to the defaults.
  for (const std::string blank : {"", "   ", "\t\r\n", "\xC2\xA0", " \xE3\x80\x80 "}) {
    OAuthPageCopy copy;
    copy.success_title = copy.success_heading = copy.success_body = blank;
    copy.failure_title = copy.failure_heading = copy.failure_body = blank;
    EXPECT_EQ(success_texts(copy), success_default) << "[" << blank << "]";
    EXPECT_EQ(failure_texts(copy), failure_default) << "[" << blank << "]";
  }
}

TEST(ResultPage, GivenTextsAreUsedUnchanged) {
  // A number and a null count as absent, and a given text keeps its padding.
  const OAuthPageCopy copy = page_copy_from_json({{"successTitle", "  Fertig "},
                                                  {"successHeading", "Angemeldet"},
                                                  {"failureBody", "Fehlgeschlagen"},
                                                  {"failureTitle", 42},
                                                  {"failureHeading", nullptr}});
  EXPECT_EQ(success_texts(copy), (PageTexts{"  Fertig ", "Angemeldet",
                                            "You can close this window and return to the app."}));
  EXPECT_EQ(failure_texts(copy), (PageTexts{"Authorization failed",
                                            "Authorization was not completed", "Fehlgeschlagen"}));
  EXPECT_EQ(success_texts(page_copy_from_json(nullptr)), success_texts({}));
}

TEST(ResultPage, EightLinesWithEscapedTexts) {
  EXPECT_EQ(result_page({"<b>T</b>", "H & \"h\"", "it's"}),
            "<!DOCTYPE html>\n"
            "<html>\n"
            "<head><meta charset=\"utf-8\"><title>&lt;b&gt;T&lt;/b&gt;</title></head>\n"
            "<body style=\"text-align:center;padding-top:80px;font-family:sans-serif;\">\n"
            "<h2>H &amp; &quot;h&quot;</h2>\n"
            "<p>it&#39;s</p>\n"
            "</body>\n"
            "</html>");
}

TEST(ResultPage, ResponseBytesCountUtf8Length) {
  // Seven ASCII bytes plus a two-byte character give Content-Length 9.
  EXPECT_EQ(http_response("<p>\xC3\xA9</p>"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 9\r\n"
            "Connection: close\r\n"
            "\r\n"
            "<p>\xC3\xA9</p>");
}

TEST(WriteAll, ContinuesPartialWritesUntilEverythingIsSent) {
  int pair[2];
  // Both ends are nonblocking, so write_all meets EAGAIN and must wait rather than fail.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Fd writer(pair[0]);
  Fd reader(pair[1]);
  // A small send buffer forces many partial writes.
  int small = 4096;
  ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string payload(1 << 20, '\0');
  // Varying bytes, so a lost or reordered chunk breaks the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);

  std::string received;
  std::thread drain([&] {
    char chunk[1000];
    while (received.size() < payload.size()) {
      const ssize_t got = ::recv(reader.get(), chunk, sizeof chunk, 0);
      if (got > 0) {
        received.append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0) {
        return;
      } else {
        // The reader is nonblocking too, so an empty socket returns an error; it sleeps briefly
        // and tries again.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  // Twenty seconds bounds the whole write of one megabyte.
  const auto written = write_all(writer.get(), payload, std::chrono::seconds(20));
  drain.join();
  EXPECT_TRUE(written) << written.error();
  EXPECT_TRUE(received == payload) << received.size();
}

TEST(WriteAll, AClosedPeerIsAnErrorNotASignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd writer(pair[0]);
  ::close(pair[1]);
  // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
  const auto written = write_all(writer.get(), "page", std::chrono::seconds(1));
  ASSERT_FALSE(written);
  // The error text is the description of EPIPE.
  EXPECT_EQ(written.error(), errno_text(EPIPE));
}

}  // namespace
}  // namespace skivra::auth
