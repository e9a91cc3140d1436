/*
 * Tests HostedEngine against a local HTTP service built by StandIn, which answers each upload
 * through a given function and keeps what it received, so a test can check both the words returned
 * and the request sent. Each test builds engines through the fixture, which writes an
 * owner-read-only key file in a fresh temporary folder and removes the folder afterwards. The
 * cases cover the upload's form, how the configured address becomes a request path, replies
 * rejected as transcripts, replies with only segments, timeouts and refused connections, splitting
 * long input at pauses, and refusal of a certificate that no trusted authority signed.
 */
#include "speech/hosted/hosted_engine.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "speech/hosted/errors.hpp"
#include "testing/speech_service.hpp"

namespace skivra::server::speech::hosted {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using testing::Answer;
using testing::Received;
using testing::StandIn;
using testing::wav_samples;
using testing::words_per_second;

class HostedEngineTest : public ::testing::Test {
 protected:
  // A suffix from std::random_device keeps the folders of concurrent runs apart, and the key file
  // is left readable by its owner alone, the private form create's comment asks for.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("skivra-hosted-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
    key_file_ = folder_ / "key";
    std::ofstream(key_file_) << "sk-stand-in-key\n";
    std::filesystem::permissions(key_file_, std::filesystem::perms::owner_read);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Builds an engine for `url` with the fixture's key file, recording a failed create as a test
  // failure with its error text; the defaults of 5 s per piece and 10-minute pieces keep every
  // short tone in a single piece unless a test narrows them.
  HostedEngine engine(const std::string& url, std::chrono::milliseconds timeout = 5s,
                      std::chrono::milliseconds max_piece = 10min) const {
    auto made = HostedEngine::create({.url = url,
                                      .model = "stand-in-model",
                                      .key_file = key_file_,
                                      .timeout = timeout,
                                      .max_piece = max_piece});
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  std::filesystem::path folder_;
  std::filesystem::path key_file_;
};

// A 440 Hz tone of `seconds`, so that every 100 ms window carries sound.
std::vector<std::int16_t> tone(double seconds) {
  // The sample count is seconds times 16000, truncated: 3.0 s gives 48000 samples.
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // At amplitude 8000 every sample stays in range, and since the tone never falls silent, no
    // window is much quieter than another unless a test zeroes samples.
    pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / 16000.0));
  }
  return pcm;
}

// One upload of a 3-second tone: the reply's words come back as Word values, the reported language
// reaches the out-parameter, and the request carries the path, bearer key, WAV file and form
// fields.
TEST_F(HostedEngineTest, UploadFollowsTheContract) {
  StandIn service(words_per_second);
  const auto pcm = tone(3.0);
  std::string language;
  const auto words = engine(service.url()).transcribe(pcm, "en", &language);
  ASSERT_TRUE(words) << words.error();
  ASSERT_EQ(words->size(), 3U);
  EXPECT_EQ((*words)[1].text, "w1");
  // Words sit 0.1 s past each whole second and last 0.5 s, so word 1 spans 1100 to 1600 ms with no
  // offset, as the only piece starts at sample 0.
  EXPECT_EQ((*words)[1].start_ms, 1100);
  EXPECT_EQ((*words)[1].end_ms, 1600);
  // Confidence is exp of a segment's mean log probability, as parse_transcript derives it:
  // exp(-0.25) is about 0.779, distinct from the 0.9 given to a word no segment covers.
  EXPECT_NEAR((*words)[1].confidence, std::exp(-0.25), 1e-3);
  // The out-parameter holds the name the service reports, not the code "en" that was sent.
  EXPECT_EQ(language, "english");

  const auto received = service.received();
  ASSERT_EQ(received.size(), 1U);
  const Received& upload = received[0];
  EXPECT_EQ(upload.target, "/v1/audio/transcriptions");
  // The newline that ends the key file does not reach the header.
  EXPECT_EQ(upload.authorization, "Bearer sk-stand-in-key");
  EXPECT_EQ(upload.file_type, "audio/wav");
  // The uploaded WAV holds exactly the input samples, and the bytes after its 44-byte header start
  // with the raw bytes of the first four samples.
  EXPECT_EQ(wav_samples(upload.file), pcm.size());
  EXPECT_EQ(upload.file.compare(44, 8, std::string(reinterpret_cast<const char*>(pcm.data()), 8)),
            0);
  // Gathers every value of a form field in the order sent, so a field that is missing or repeated
  // shows up.
  const auto values = [&](const std::string& name) {
    std::vector<std::string> found;
    for (auto [it, end] = upload.fields.equal_range(name); it != end; ++it)
      found.push_back(it->second);
    return found;
  };
  EXPECT_EQ(values("model"), std::vector<std::string>{"stand-in-model"});
  EXPECT_EQ(values("response_format"), std::vector<std::string>{"verbose_json"});
  // Both granularities are sent as repeated fields, word first.
  EXPECT_EQ(values("timestamp_granularities[]"), (std::vector<std::string>{"word", "segment"}));
  EXPECT_EQ(values("language"), std::vector<std::string>{"en"});

  // No language: none sent. No key file: no Authorization.
  auto keyless =
      HostedEngine::create({.url = service.url() + "/v1/", .model = "m", .key_file = std::nullopt});
  ASSERT_TRUE(keyless);
  ASSERT_TRUE(keyless->transcribe(pcm, ""));
  const Received second = service.received().at(1);
  // The second upload carried no Authorization header at all.
  EXPECT_FALSE(second.authorization);
  EXPECT_EQ(second.fields.count("language"), 0U);
  EXPECT_EQ(second.target, "/v1/audio/transcriptions");

  // Nothing to hear: no request at all.
  EXPECT_TRUE(engine(service.url()).transcribe({}, "en").value().empty());
  EXPECT_EQ(service.received().size(), 2U);
}

// Pairs each suffix on the service's address with the path the request reaches: an empty path, "/"
// or "/v1" gets the standard path, any other path gets "/v1/audio/transcriptions" appended, and
// one already ending in "/audio/transcriptions" is kept; a scheme other than HTTP fails at create.
TEST_F(HostedEngineTest, AddressForms) {
  StandIn service(words_per_second);
  const auto pcm = tone(1.0);
  const struct {
    std::string suffix;
    const char* target;
  } cases[] = {
      {"", "/v1/audio/transcriptions"},
      {"/", "/v1/audio/transcriptions"},
      {"/v1", "/v1/audio/transcriptions"},
      {"/proxy/openai", "/proxy/openai/v1/audio/transcriptions"},
      {"/custom/audio/transcriptions", "/custom/audio/transcriptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    ASSERT_TRUE(engine(service.url() + c.suffix).transcribe(pcm, "en"));
    // back() is this iteration's upload, since each case adds exactly one.
    EXPECT_EQ(service.received().back().target, c.target);
  }
  EXPECT_FALSE(
      HostedEngine::create({.url = "ftp://127.0.0.1/", .model = "m", .key_file = std::nullopt}));
}

// A status outside 2xx becomes kAnswered plus the status and, when the body holds an error
// message, that message; a 200 body that fails parsing, from HTML to a negative time or a word
// that is not an object, becomes kNotATranscript.
TEST_F(HostedEngineTest, RepliesThatAreNotTranscripts) {
  const struct {
    const char* name;
    Answer answer;
    std::string error;
  } cases[] = {
      {"bad key",
       {401,
        R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"},
       std::string(kAnswered) + "401: Incorrect API key provided"},
      {"too large", {413, "<html>Request Entity Too Large</html>"}, std::string(kAnswered) + "413"},
      {"server error",
       {500, R"({"error":{"message":"The server had an error\nwhile processing"}})"},
       std::string(kAnswered) + "500: The server had an error while processing"},
      {"not JSON", {200, "<html>gateway</html>"}, std::string(kNotATranscript)},
      {"text without times", {200, R"({"text":"hello there"})"}, std::string(kNotATranscript)},
      {"word time not a number",
       {200, R"({"words":[{"word":"hi","start":"zero","end":0.5}]})"},
       std::string(kNotATranscript)},
      {"negative time",
       {200, R"({"words":[{"word":"hi","start":-1,"end":0.5}]})"},
       std::string(kNotATranscript)},
      {"words not objects", {200, R"({"words":["hi"]})"}, std::string(kNotATranscript)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh service that answers every upload with that case's reply.
    StandIn service([&](const Received&) { return c.answer; });
    const auto words = engine(service.url()).transcribe(tone(1.0), "en");
    ASSERT_FALSE(words);
    // Errors are compared as whole strings; the 500 case shows the message's line break coming out
    // as a space.
    EXPECT_EQ(words.error(), c.error);
  }
}

// With no words list, each segment's time is shared out by letters: "Guten Morgen" over 1000 ms
// has 11 letters, so Guten runs from 1000 to 1000 + 1000*5/11 = 1454 (truncated) and Morgen from
// 1454 to 2000, while the zero-length "ja" stays at 2500 to 2500.
TEST_F(HostedEngineTest, SegmentsStandInForMissingWords) {
  StandIn service([](const Received&) {
    return Answer{.status = 200, .body = R"({"language":"german","segments":[
                      {"start":1.0,"end":2.0,"text":" Guten Morgen"},
                      {"start":2.5,"end":2.5,"text":"ja"}]})"};
  });
  const auto words = engine(service.url()).transcribe(tone(3.0), "de");
  ASSERT_TRUE(words) << words.error();
  ASSERT_EQ(words->size(), 3U);
  // Time shared by length: "Guten" 5 letters, "Morgen" 6.
  EXPECT_EQ((*words)[0].text, "Guten");
  EXPECT_EQ((*words)[0].start_ms, 1000);
  EXPECT_EQ((*words)[0].end_ms, 1454);
  EXPECT_EQ((*words)[1].start_ms, 1454);
  EXPECT_EQ((*words)[1].end_ms, 2000);
  EXPECT_EQ((*words)[2].start_ms, 2500);
  EXPECT_EQ((*words)[2].end_ms, 2500);
}

TEST_F(HostedEngineTest, TransportFailures) {
  {
    StandIn slow([](const Received& r) {
      Answer answer = words_per_second(r);
      answer.delay = 5s;
      return answer;
    });
    // The service waits 5 s before answering and the engine allows 300 ms, so the exchange ends as
    // kTimedOut.
    const auto words = engine(slow.url(), 300ms).transcribe(tone(1.0), "en");
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error(), kTimedOut);
  }
  // A port nobody listens on (taken and released).
  std::uint16_t closed = 0;
  {
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    // Port 0 lets the system pick a free port, and the acceptor closes at the end of the block, so
    // nothing listens there afterwards.
    closed = acceptor.local_endpoint().port();
  }
  const auto words =
      engine("http://127.0.0.1:" + std::to_string(closed)).transcribe(tone(1.0), "en");
  ASSERT_FALSE(words);
  // The detail after kUnreachable names the refusal.
  EXPECT_TRUE(words.error().starts_with(kUnreachable)) << words.error();
  EXPECT_NE(words.error().find("refused"), std::string::npos) << words.error();
}

// A long recording goes in pieces cut at its pauses, and each piece's word
// times are moved to where the piece lies in the recording.
TEST_F(HostedEngineTest, LongInputInPieces) {
  StandIn service(words_per_second);
  // 9 s of tone is 144000 samples.
  std::vector<std::int16_t> pcm = tone(9.0);
  // Pauses at 3.75 s and 7.25 s: inside the last fifth of 4-second pieces.
  for (const double pause : {3.75, 7.25}) {
    // Each pause zeroes 1600 samples, 100 ms, starting 50 ms before the pause time.
    const auto first = static_cast<std::size_t>((pause - 0.05) * 16000);
    std::fill_n(pcm.begin() + static_cast<std::ptrdiff_t>(first), 1600, 0);
  }
  // With pieces of at most 4 s, 64000 samples, the search for each cut covers the last 12800
  // samples of a piece: samples 51200 to 64000 for the first.
  const auto words = engine(service.url(), 5s, 4s).transcribe(pcm, "en");
  ASSERT_TRUE(words) << words.error();
  const auto received = service.received();
  ASSERT_EQ(received.size(), 3U);
  std::vector<std::size_t> lengths;
  for (const auto& upload : received) lengths.push_back(wav_samples(upload.file));
  // First cut: the quietest window is the zeroed one starting at 59200, and its middle, 60000
  // (3.75 s), ends the piece. Second: the limit is 124000, the pause window at 115200 gives a cut
  // at 116000 and a piece of 56000. The remaining 28000 fit in one piece.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{60000, 56000, 28000}));
  // Pieces of 3.75 s, 3.5 s and 1.75 s: words at 0.1 s of each whole second.
  const std::vector<std::int64_t> starts = {100, 1100, 2100, 3850, 4850, 5850, 7350};
  ASSERT_EQ(words->size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ((*words)[i].start_ms, starts[i]) << i;
    EXPECT_EQ((*words)[i].end_ms, starts[i] + 500) << i;
  }
}

// A certificate for 127.0.0.1 that no authority signed, in PEM.
struct SelfSigned {
  std::string certificate;
  std::string key;
};

SelfSigned self_signed() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  // Writes through `write` into a memory BIO and copies the text out before freeing it, since the
  // data pointer belongs to the BIO.
  const auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  };
  SelfSigned made{.certificate = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); }),
                  .key = pem([&](BIO* bio) {
                    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
                  })};
  // Both PEM texts are already copied into strings, so the OpenSSL objects can be freed.
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

// Over https the service's certificate must chain to the system's trust
// store: a self-signed one is refused before anything (the key above all)
// is sent.
TEST_F(HostedEngineTest, UntrustedCertificateIsRefused) {
  const SelfSigned identity = self_signed();
  asio::io_context context;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate(asio::buffer(identity.certificate), asio::ssl::context::pem);
  tls.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem);
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  // Set on the server thread, and true only if the TLS handshake completes.
  std::atomic<bool> handshake_done = false;
  // Accepts one connection and attempts a server-side handshake; the client's refusal of the
  // certificate ends the handshake with an error, and join waits for that.
  std::thread server([&] {
    asio::ssl::stream<tcp::socket> stream(context, tls);
    beast::error_code ec;
    acceptor.accept(stream.next_layer(), ec);
    if (ec) return;
    stream.handshake(asio::ssl::stream_base::server, ec);
    handshake_done = !ec;
  });
  // The engine connects from this thread while the server thread blocks in accept.
  const auto words = engine("https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()))
                         .transcribe(tone(1.0), "en");
  server.join();
  ASSERT_FALSE(words);
  EXPECT_TRUE(words.error().starts_with(kUnreachable)) << words.error();
  // OpenSSL's verification message is carried in the error detail.
  EXPECT_NE(words.error().find("certificate verify failed"), std::string::npos) << words.error();
  // Since the handshake never completed, no request, and so no Authorization header, was sent.
  EXPECT_FALSE(handshake_done);
}

}  // namespace
}  // namespace skivra::server::speech::hosted
