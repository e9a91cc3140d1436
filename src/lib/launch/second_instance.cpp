/*
 * Carries a second launch's working directory and arguments to the already running process and
 * acts on them there. handover_text joins the pieces with "|" and ends them with a NUL.
 * parse_handover cuts the data at that NUL, repairs bad UTF-8 through replace_invalid_utf8 and
 * splits on every "|". The callback from second_instance_callback offers the arguments to the deep
 * links, then focuses the main window and logs a focus failure.
 */
#include "lib/launch/second_instance.hpp"

#include "lib/app/focus.hpp"

namespace skivra::launch {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the valid sequence starting at `at`, or the length of the
// invalid part to replace (negative).
int sequence_length(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return 1;
  // The lead byte fixes how many continuation bytes must follow and the range allowed for the
  // first of them; every later one must lie in 0x80..0xBF.
  int need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, low = 0xA0;
  } else if (b0 == 0xED) {
    need = 2, high = 0x9F;  // no UTF-16 surrogates
  } else if (in(b0, 0xE1, 0xEF)) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3, low = 0x90;
  } else if (b0 == 0xF4) {
    need = 3, high = 0x8F;  // nothing above U+10FFFF
  } else if (in(b0, 0xF1, 0xF3)) {
    need = 3;
  } else {
    // Lone continuation bytes, 0xC0, 0xC1 and 0xF5 and above each become one mark by themselves.
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // A negative result is the count of bytes to skip. For "\xE2\x82z" the check fails at i = 2,
    // so one mark covers both bytes and "z" starts the next sequence.
    if (at + i >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[at + i]);
    if (i == 1 ? !in(b, low, high) : !in(b, 0x80, 0xBF)) return -i;
  }
  return need + 1;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const int length = sequence_length(bytes, at);
    if (length > 0) {
      out.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      out.append(kReplacement);
      at += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string handover_text(std::string_view cwd, const std::vector<std::string>& args) {
  std::string text(cwd);
  for (const std::string& arg : args) {
    text.push_back('|');
    text.append(arg);
  }
  text.push_back('\0');
  return text;
}

Handover parse_handover(std::string_view data) {
  // With no NUL, find returns npos and substr keeps the whole input. Repair never adds or removes
  // a "|", so splitting after it is unaffected.
  const std::string text = replace_invalid_utf8(data.substr(0, data.find('\0')));
  Handover handover;
  std::size_t start = 0;
  // The first piece is the directory even when empty: "" gives cwd "" and no arguments, and "|||"
  // gives three empty arguments.
  for (bool first = true;; first = false) {
    const std::size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? bar : bar - start);
    if (first) {
      handover.cwd = std::move(piece);
    } else {
      handover.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return handover;
}

SecondInstanceCallback second_instance_callback(std::shared_ptr<DeepLinks> links,
                                                base::LogLine log_line) {
  return [links = std::move(links), log_line = std::move(log_line)](
             shell::App& app, std::vector<std::string> args, std::string) {
    if (links) links->offer(app, args);
    if (auto focused = app::focus_main_window(app); !focused && log_line) {
      log_line(std::string(kFocusAfterSecondLaunchFailed) + focused.error());
    }
  };
}

}  // namespace skivra::launch
