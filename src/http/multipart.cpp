/*
 * Parses parameterised header values and splits multipart bodies without copying their content.
 * multipartBoundary reads the boundary from Content-Type through parseHeaderValue. parseMultipart
 * then walks the body delimiter by delimiter and reads each part's Content-Disposition with the
 * same parser. It records where each part's bytes lie, so the caller slices them from the body it
 * still holds.
 */
#include "http/multipart.hpp"

#include "base/text.hpp"

namespace http {

using base::fail;

namespace {

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string HeaderValue::param(std::string_view name) const {
  // The comparison is exact: keys are stored lower-cased, so callers pass lower-case names.
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

bool HeaderValue::hasParam(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return true;
  return false;
}

HeaderValue parseHeaderValue(std::string_view text) {
  HeaderValue out;
  std::size_t semi = text.find(';');
  // Example: "Form-Data; Name=x" gives value "form-data" and one pair ("name", "x"); parameter
  // values keep their case.
  out.value = base::text::toLowerAscii(trimAscii(text.substr(0, semi)));
  std::size_t i = semi == std::string_view::npos ? text.size() : semi + 1;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ';')) ++i;
    std::size_t eq = text.find('=', i);
    // A trailing piece without "=" ends parsing; the pairs read so far stay.
    if (eq == std::string_view::npos) break;
    std::string key = base::text::toLowerAscii(trimAscii(text.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        // Only quotes and backslashes are taken as escaped: some clients send
        // Windows paths with bare backslashes.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        // So filename="C:\dir\a.jar" keeps both backslashes, while a backslash before a quote
        // yields the quote.
        value += text[i++];
      }
      ++i;  // closing quote
      while (i < text.size() && text[i] != ';') ++i;
    } else {
      std::size_t end = text.find(';', i);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(trimAscii(text.substr(i, end - i)));
      i = end;
    }
    out.params.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

base::Result<std::string> multipartBoundary(std::string_view contentType) {
  HeaderValue ct = parseHeaderValue(contentType);
  // multipart/mixed is accepted as well as form-data.
  if (ct.value != "multipart/form-data" && ct.value != "multipart/mixed")
    return fail("request Content-Type isn't multipart/form-data");
  std::string boundary = ct.param("boundary");
  if (boundary.empty()) return fail("no multipart boundary param in Content-Type");
  return boundary;
}

base::Result<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                   std::string_view boundary) {
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;

  // The first boundary may follow a preamble.
  std::size_t pos;
  // A body that starts with the boundary has no preamble; otherwise the first boundary must follow
  // a CRLF.
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    std::size_t first = body.find(delimiter);
    if (first == std::string_view::npos) return fail("multipart: NextPart: EOF");
    pos = first + delimiter.size();
  }

  std::vector<FormPart> parts;
  for (;;) {
    // After a delimiter, "--" marks the closing one, and anything after it is ignored.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    // Rest of the boundary line: optional white space, then CRLF.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return fail("multipart: NextPart: bad boundary line");
    pos += 2;

    std::size_t headersEnd = body.find("\r\n\r\n", pos);
    std::size_t partStart;
    std::string_view headerBlock;
    // A blank line straight after the boundary line means the part has no headers, and its content
    // starts after that CRLF.
    if (body.substr(pos, 2) == "\r\n") {  // no headers at all
      headerBlock = {};
      partStart = pos + 2;
    } else if (headersEnd == std::string_view::npos) {
      return fail("multipart: NextPart: EOF");
    } else {
      headerBlock = body.substr(pos, headersEnd - pos);
      partStart = headersEnd + 4;
    }

    FormPart part;
    std::size_t h = 0;
    while (h < headerBlock.size()) {
      std::size_t eol = headerBlock.find("\r\n", h);
      if (eol == std::string_view::npos) eol = headerBlock.size();
      std::string_view line = headerBlock.substr(h, eol - h);
      h = eol + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return fail("multipart: malformed MIME header line");
      if (base::text::equalFold(trimAscii(line.substr(0, colon)), "Content-Disposition")) {
        HeaderValue cd = parseHeaderValue(line.substr(colon + 1));
        // Headers other than Content-Disposition, and dispositions other than form-data, leave the
        // part with an empty name and isFile false.
        if (cd.value == "form-data") {
          part.name = cd.param("name");
          part.isFile = cd.hasParam("filename");
          part.fileName = cd.param("filename");
        }
      }
    }

    std::size_t end = body.find(delimiter, partStart);
    if (end == std::string_view::npos) return fail("multipart: NextPart: EOF");
    part.offset = partStart;
    // The part ends before the CRLF that opens the next delimiter: for "--X\r\n\r\nhi\r\n--X--"
    // the part starts at 7 with size 2, and the loop then stops at "--".
    part.size = end - partStart;
    parts.push_back(std::move(part));
    pos = end + delimiter.size();
  }
}

}  // namespace http
