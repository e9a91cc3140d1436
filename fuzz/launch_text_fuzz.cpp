// Deep links and the second instance's hand-over text: both arrive from
// another process. The input is read three ways: as a hand-over, as a link
// and as arguments of a later launch.
#include <string>
#include <vector>

#include "check.hpp"
#include "lib/launch/deep_links.hpp"
#include "lib/launch/second_instance.hpp"

using namespace skivra;

namespace {

void check_handover(std::string_view data) {
  const std::string repaired = launch::replace_invalid_utf8(data);
  FUZZ_CHECK(fuzz::valid_utf8(repaired));
  FUZZ_CHECK(launch::replace_invalid_utf8(repaired) == repaired);
  if (fuzz::valid_utf8(data)) FUZZ_CHECK(repaired == data);

  const launch::Handover handover = launch::parse_handover(data);
  // Writing it back gives the text up to the NUL, repaired.
  const std::string text = launch::handover_text(handover.cwd, handover.args);
  FUZZ_CHECK(text == launch::replace_invalid_utf8(data.substr(0, data.find('\0'))) + '\0');
  FUZZ_CHECK(launch::parse_handover(text) == handover);
}

void check_link(std::string_view text) {
  const std::vector<std::string> schemes = {"skivra", "Skivra-Dev"};
  const auto link = launch::parse_deep_link(text, schemes);
  if (!link) return;
  // Only the scheme changes, and only its case.
  FUZZ_CHECK(link->size() == text.size());
  const auto colon = link->find(':');
  FUZZ_CHECK(colon != std::string::npos);
  FUZZ_CHECK(std::string_view(*link).substr(colon) == text.substr(colon));
  FUZZ_CHECK(fuzz::valid_utf8(*link));
  for (const char c : *link) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
  FUZZ_CHECK(launch::parse_deep_link(*link, schemes) == link);
  FUZZ_CHECK(link->starts_with(launch::link_base(*link)));

  const auto from_args =
      launch::deep_link_from_args({"/usr/bin/skivra", std::string(text)}, schemes);
  FUZZ_CHECK(from_args == link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_handover(text);
  check_link(text);
  // A hand-over's arguments reach the link rule exactly like this.
  const launch::Handover handover = launch::parse_handover(text);
  (void)launch::deep_link_from_args(handover.args, {"skivra"});
  return 0;
}
