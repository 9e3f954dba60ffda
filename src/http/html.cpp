/*
 * Text transforms for building HTML and file paths: escaping for markup, form-style URL encoding,
 * anchor tags and separator conversion. Each returns a new string and leaves its input unchanged.
 */
#include "http/html.h"

#include <filesystem>

namespace http {

std::string UHTMLENCODE(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string UURLENCODE(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (b < 32 || b >= 127 || c == '=' || c == '&' || c == '%' || c == '+') {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ULINK(std::string_view text, std::string_view url) {
  return "<a href=\"" + std::string(url) + "\">" + UHTMLENCODE(text) + "</a>";
}

std::string UOSFILENAME(std::string_view path) {
  std::string out(path);
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  for (char& c : out) {
    // Where the preferred separator is "/", the path comes back unchanged.
    if (c == '/') c = separator;
  }
  return out;
}

}  // namespace http
