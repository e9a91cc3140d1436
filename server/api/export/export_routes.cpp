/*
 * Serves a meeting's transcript as a downloadable file. A request is checked in order: token,
 * format, speaker label, and then the store caller. store::Meetings then opens the meeting, loads
 * its sentences and speaker aliases, and any store failure answers kNoMeetingAccess. The built
 * document is written into a new scratch folder, read back whole, logged with its size and time,
 * and returned with a content type, a download name and no-store caching.
 */
#include "api/export/export_routes.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "api/session.hpp"
#include "export/document.hpp"
#include "export/file_name.hpp"
#include "export/writers.hpp"
#include "store/meetings.hpp"

namespace skivra::server::api::exports {
namespace {

namespace files = server::exports;
using http::Request;
using http::Response;

// Meeting tokens are 22 characters; anything much longer is no token.
constexpr std::size_t kMaxTokenBytes = 64;
// A localised word and a blank ("Speaker ", "Sprecher ").
constexpr std::size_t kMaxSpeakerLabelBytes = 64;
// Used when the request names no format.
constexpr std::string_view kDefaultFormat = "pdf";

constexpr std::string_view kInvalidToken = "token must name a meeting";
constexpr std::string_view kInvalidFormat = "format must be docx, pdf, srt or txt";
constexpr std::string_view kInvalidSpeakerLabel = "speaker_label must be at most 64 bytes";

// A file that cannot be opened leaves the stream failed without end-of-file, so only that case is
// an error; bytes read up to the end are returned.
base::Result<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) return std::unexpected("cannot read " + file.string());
  return bytes;
}

Response export_transcript(Services& services, const files::ScratchFolder& scratch,
                           const Request& request, const Caller& caller) {
  const auto started = std::chrono::steady_clock::now();
  const auto token = request.query_param("token");
  // Empty or oversized tokens are refused before any store work.
  if (!token || token->empty() || token->size() > kMaxTokenBytes) {
    return http::refused(kInvalidArgument, kInvalidToken);
  }
  const auto format =
      files::format_named(request.query_param("format").value_or(std::string(kDefaultFormat)));
  if (!format) return http::refused(kInvalidArgument, kInvalidFormat);
  const auto speaker_label = request.query_param("speaker_label");
  if (speaker_label && speaker_label->size() > kMaxSpeakerLabelBytes) {
    return http::refused(kInvalidArgument, kInvalidSpeakerLabel);
  }
  // The meta parameter and the optional speaker label together decide what the document shows.
  const files::Options options = files::parse_options(request.query_param("meta"), speaker_label);

  auto who = library::store_caller(services, caller);
  if (!who) return std::move(who.error());
  store::Meetings meetings(services.database);
  // Opening comes first: it checks that the caller may use the meeting and yields the meeting data
  // that build_document needs.
  auto opened = meetings.open(*who, *token);
  if (!opened) {
    return library::store_failure(services, "export.open", opened.error(), kNoMeetingAccess);
  }
  auto sentences = meetings.transcript(*who, *token);
  if (!sentences) {
    return library::store_failure(services, "export.transcript", sentences.error(),
                                  kNoMeetingAccess);
  }
  auto aliases = meetings.speaker_aliases(*who, *token);
  if (!aliases) {
    return library::store_failure(services, "export.aliases", aliases.error(), kNoMeetingAccess);
  }
  // The count is taken here because the sentences are moved into build_document on the next line.
  const std::size_t sentence_count = sentences->size();
  const files::Document document =
      files::build_document(opened->meeting, std::move(*sentences), *aliases, options);

  // Each export gets its own scratch folder, and the file is named from the format, for example
  // "transcript.pdf".
  auto folder = scratch.make();
  if (!folder) return services.internal_error("export.scratch", folder.error());
  const auto file = folder->path() / ("transcript." + std::string(files::extension(*format)));
  if (auto written = files::write_document(document, *format, file); !written) {
    return services.internal_error("export.write", written.error());
  }
  auto bytes = read_whole(file);
  if (!bytes) return services.internal_error("export.read", bytes.error());

  services.log.info(
      "export.written",
      {{"format", std::string(files::extension(*format))},
       {"sentences", sentence_count},
       {"bytes", bytes->size()},
       {"ms", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count()}});
  Response response;
  response.content_type = std::string(files::content_type(*format));
  response.body = std::move(*bytes);
  // The download name comes from the document title and the format.
  response.set_header("Content-Disposition", files::content_disposition(document.title, *format));
  // A private transcript: no shared cache keeps it.
  response.set_header("Cache-Control", "no-store");
  return response;
}

}  // namespace

// The scratch folder's shared pointer is moved into the handler, so it lives as long as the route.
void add_routes(http::Router& router, Services& services, ExportSettings settings) {
  // Laying out a long PDF takes a while: on the worker pool, never an I/O thread.
  router.add("GET", "/api/audio/export",
             signed_in(services,
                       [&services, scratch = std::move(settings.scratch)](const Request& request,
                                                                          const Caller& caller) {
                         return export_transcript(services, *scratch, request, caller);
                       }),
             /*offload=*/true);
}

}  // namespace skivra::server::api::exports
