#pragma once
// The name an exported file is offered under, and the Content-Disposition
// header that carries it: a plain ASCII `filename` for old clients and the
// full UTF-8 name as `filename*` (RFC 6266, RFC 5987). Titles are anything
// people typed, so nothing in one may pick a folder, end the header or
// break its quoting.

#include <string>
#include <string_view>

#include "export/document.hpp"

namespace skivra::server::exports {

// The title as a file name with the format's extension: characters that
// name folders or that file systems refuse (/ \ : * ? " < > | and controls)
// become "_", leading and trailing dots and blanks go, and the name before
// the extension is at most 100 characters. "transcript" when nothing is left.
std::string file_name(std::string_view title, Format format);

// attachment; filename="…"; filename*=UTF-8''… where the plain name is
// file_name's in ASCII: every run of other characters, quotes, backslashes
// and percent signs is one "_", and "transcript" stands for a name without
// a letter or digit left.
std::string content_disposition(std::string_view title, Format format);

}  // namespace skivra::server::exports
